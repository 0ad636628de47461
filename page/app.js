// Corvanta page script: draws the engine's state document and sends every user action to the host.
(function () {
  "use strict";

  // ==== section: core ====

  const screen = document.getElementById("screen");
  const modal = document.getElementById("modal");
  const appEl = document.querySelector(".app");
  const bannerEl = document.getElementById("banner");
  const toastEl = document.getElementById("toast");
  const queueNav = document.getElementById("queue-nav");
  const footVersion = document.getElementById("foot-version");
  const navEl = document.querySelector("nav");

  const RUNNING = ["queued", "downloading", "installing", "paused"];
  const TOAST_MS = 5200;
  const PREVIEW_MESSAGE = "Preview only: open the Tavimere Corvanta app.";

  const PREVIEW = {
    version: "preview",
    platform: "mac",
    products: [
      previewProduct("QMer", "Q-Merrin Channel", "Analog channel strip", true, true),
      previewProduct("Qcrw", "Q-Carrow Tube Compressor", "Tube dynamics and compression", false, true),
      previewProduct("Qs71", "Q-Sorbelline", "Reverb, space and dimension", false, true),
      previewProduct("QBrn", "Brannok EQ", "Passive analog equalizer", false, false)
    ],
    queue: [],
    settings: { formats: ["VST3", "AU"], scale: "100", preservePresets: true, notifications: true, checkOnStart: true },
    profile: { name: "", email: "" },
    catalog: { source: "built-in", verified: true, notice: "", supportEmail: "", checked: "" },
    paths: {},
    boot: {}
  };

  function previewProduct(code, name, category, installed, available) {
    return {
      code: code, name: name, category: category, thumb: "img/" + code.toUpperCase() + ".png",
      installed: installed, installedVersion: installed ? "1.0.0" : "", latest: "1.0.0",
      available: available, update: false
    };
  }

  // The last state document, replaced whole by every answer or push that carries one.
  let S = { products: [], queue: [], settings: {}, profile: {}, catalog: {}, paths: {}, boot: {} };

  // The page's own view state; lives only as long as the page.
  const ui = { page: "products", query: "", filter: "all", selected: [] };

  let toastTimer = 0;
  // What the products screen showed at its last drawing (productsView), or null while another screen is shown.
  let drawnView = null;
  // The screen that the last drawing showed.
  let drawnPage = "";
  // The banner's markup as last written.
  let bannerMarkup = null;

  // Screen renderers by name: draw() returns markup, after(root) runs once it is in the document.
  const screens = Object.create(null);
  // Handlers of data-action values: fn(element, id, job).
  const actions = Object.create(null);
  // Submit handlers by form id: fn(form).
  const forms = Object.create(null);

  // patch(screen) brings an already shown screen up to date in place and returns true, or returns false.
  function registerScreen(name, draw, after, patch) {
    screens[name] = { draw: draw, after: after || null, patch: patch || null };
  }

  function registerAction(name, fn) {
    actions[name] = fn;
  }

  function registerForm(id, fn) {
    forms[id] = fn;
  }

  function arr(value) {
    return Array.isArray(value) ? value : [];
  }

  function obj(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value) ? value : {};
  }

  function text(value) {
    return value === null || value === undefined ? "" : String(value);
  }

  function escapeHtml(value) {
    if (value === null || value === undefined) return "";
    return String(value)
      .replace(/&/g, "&amp;")
      .replace(/</g, "&lt;")
      .replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;")
      .replace(/'/g, "&#39;");
  }

  const esc = escapeHtml;

  // Hand-edited settings may hold anything in formats; anything but an array means none chosen.
  function formatsOf(settings) {
    return arr(obj(settings).formats);
  }

  // A hand-made or damaged state may hold nulls among the products; they are no products at all.
  function products() {
    return arr(S.products).filter(function (p) { return p !== null && typeof p === "object"; });
  }

  function productByCode(code) {
    return products().find(function (p) { return p.code === code; }) || null;
  }

  function activeJob(code) {
    return arr(S.queue).find(function (j) { return j && j.code === code && RUNNING.indexOf(j.status) >= 0; }) || null;
  }

  function runningCount() {
    return arr(S.queue).filter(function (j) { return j && RUNNING.indexOf(j.status) >= 0; }).length;
  }

  function dialogOpen() {
    return !!(modal && modal.open);
  }

  // ---- host bridge ----

  function detectBridge() {
    const juce = window.__JUCE__;
    const backend = juce && juce.backend;
    const init = (juce && juce.initialisationData) || {};
    const names = arr(init.__juce__functions);
    if (!backend || names.indexOf("kx") < 0) return null;

    const waiting = new Map();
    let nextId = 1;
    backend.addEventListener("__juce__complete", function (payload) {
      const id = payload && payload.promiseId;
      const resolve = waiting.get(id);
      if (!resolve) return;
      waiting.delete(id);
      resolve(payload.result);
    });
    return {
      call: function (action, args) {
        const resultId = nextId++;
        return new Promise(function (resolve) {
          waiting.set(resultId, resolve);
          backend.emitEvent("__juce__invoke", { name: "kx", params: [action, args === undefined ? {} : args], resultId: resultId });
        });
      },
      on: function (name, handler) {
        backend.addEventListener(name, handler);
      }
    };
  }

  const bridge = detectBridge();

  async function call(action, args) {
    let result;
    if (bridge) {
      const answer = await bridge.call(action, args === undefined ? {} : args);
      result = answer !== null && typeof answer === "object" ? answer : {};
    } else {
      result = { ok: false, message: PREVIEW_MESSAGE, state: JSON.parse(JSON.stringify(PREVIEW)) };
    }
    if (result.state && typeof result.state === "object") S = result.state;
    return result;
  }

  async function act(action, args, okMessage) {
    const result = await call(action, args);
    render(true);
    if (text(result.message) !== "") toast(result.message, result.ok !== true);
    else if (okMessage) toast(okMessage, false);
    return result;
  }

  // ---- drawing ----

  function render(keepScroll) {
    if (products().length === 0) return;
    applyPreferences();
    banner();

    let offset = 0;
    if (keepScroll) {
      const list = document.getElementById("product-list");
      offset = list ? list.scrollTop : 0;
    }
    // The redraw may replace or move the focused control; its stand-in in the new markup takes over focus and caret.
    const focused = screen.contains(document.activeElement) ? document.activeElement : null;
    const place = focusPlace(focused);
    const caret = caretOf(focused);

    const entry = screens[ui.page] || screens.products;
    // A screen that can update itself in place keeps its nodes, focus and scroll on pushes and actions.
    if (!(keepScroll && entry && entry.patch && entry.patch(screen))) {
      screen.innerHTML = entry ? entry.draw() : "";
      if (entry && entry.after) entry.after(screen);
    }
    drawnView = isProductsPage() ? productsView() : null;
    drawnPage = ui.page;

    navEl.querySelectorAll("[data-nav]").forEach(function (el) {
      if (el.getAttribute("data-nav") === ui.page) el.setAttribute("aria-current", "page");
      else el.removeAttribute("aria-current");
    });
    updateChrome();
    keepFocusAboveBar();

    if (keepScroll) {
      const list = document.getElementById("product-list");
      if (list) list.scrollTo({ top: offset, behavior: "instant" });
    }
    // Put back in this same task, so that no key press can reach the page in between.
    if (focused && document.activeElement !== focused) restoreFocus(place, caret);
  }

  // Attributes that tell one control of a screen from the others, so that a redraw can find it again.
  const CONTROL_KEYS = ["data-select", "data-filter", "data-action", "data-id", "data-job", "data-nav", "data-topic", "data-what", "name",
    "data-product", "data-job-card"];
  // The rows and forms whose controls keep their order from one drawing to the next.
  const GROUPS = "[data-product], [data-job-card], form[id]";
  const LISTS = "#product-list, #queue-list";

  // The selector of the control in another drawing of the same screen, or nothing for a control that no attribute tells apart.
  function focusKey(el) {
    if (!(el instanceof Element) || el === document.body) return "";
    if (el.id) return "#" + CSS.escape(el.id);
    const parts = CONTROL_KEYS.filter(function (a) { return el.hasAttribute(a); }).map(function (a) {
      return "[" + a + '="' + CSS.escape(el.getAttribute(a)) + '"]';
    });
    return parts.length > 0 ? el.tagName.toLowerCase() + parts.join("") : "";
  }

  // What finds a screen's control again after a redraw: its own key; else the same place in its row or form (a job's
  // "Pause" that became "Resume", a product's "Install" that became "View queue", a form's submit button), or the
  // nearest control left there; else the nearest control that keeps its key, in its list first, the ones before it
  // first (so that the next Tab goes on where the control was).
  function focusPlace(el) {
    if (!(el instanceof Element) || !screen.contains(el)) return null;
    const group = el.closest(GROUPS);
    const groupKey = group ? focusKey(group) : "";
    const list = el.closest(LISTS);
    const all = Array.prototype.filter.call(screen.querySelectorAll(FOCUSABLE), function (c) {
      return c === el || (c.tabIndex >= 0 && !c.disabled);
    });
    const at = all.indexOf(el);
    const matches = new Map();
    const near = [];
    const far = [];
    const add = function (c) {
      const key = placeKey(c, matches);
      if (key) (list && list !== c && list.contains(c) ? near : far).push(key);
    };
    for (let i = at - 1; i >= 0; i--) add(all[i]);
    for (let i = at + 1; i < all.length; i++) add(all[i]);
    return {
      page: drawnPage,
      key: placeKey(el, matches),
      group: groupKey,
      slot: groupKey !== "" ? Array.prototype.indexOf.call(group.querySelectorAll(FOCUSABLE), el) : -1,
      near: near.concat(far)
    };
  }

  // A control's key and which of the screen's matches of it the control is (a product's name and its "···" can share one).
  function placeKey(el, matches) {
    const key = focusKey(el);
    if (key === "") return null;
    if (!matches.has(key)) matches.set(key, Array.prototype.slice.call(screen.querySelectorAll(key)));
    return { key: key, nth: Math.max(0, matches.get(key).indexOf(el)) };
  }

  function findKey(key) {
    return key ? screen.querySelectorAll(key.key)[key.nth] || null : null;
  }

  // Focuses el when it can take the focus; whether it has it.
  function tryFocus(el) {
    if (!(el instanceof HTMLElement) || el.disabled || el.closest("[inert]")) return false;
    el.focus({ preventScroll: true });
    return document.activeElement === el;
  }

  // Gives the focus to the control that focusPlace described, in the screen as it is now drawn. A control of another
  // screen has nothing that stands for it: the navigation entry of the shown screen takes the focus.
  function restoreFocus(place, caret) {
    if (!place) return false;
    if (place.page === drawnPage) {
      if (tryFocus(findKey(place.key))) {
        if (caret) {
          try {
            document.activeElement.setSelectionRange(caret[0], caret[1]);
          } catch (ignored) {
            // A caret the field refuses is left where focusing put it.
          }
        }
        return true;
      }
      const group = place.group !== "" ? screen.querySelector(place.group) : null;
      if (group) {
        const controls = group.querySelectorAll(FOCUSABLE);
        for (let i = Math.min(place.slot, controls.length - 1); i >= 0; i--) if (controls[i].tabIndex >= 0 && tryFocus(controls[i])) return true;
        for (let i = place.slot + 1; i < controls.length; i++) if (controls[i].tabIndex >= 0 && tryFocus(controls[i])) return true;
        // A row left without controls (a cancelled or finished job) keeps the focus itself.
        if (group.hasAttribute("tabindex") && tryFocus(group)) return true;
      }
      for (let i = 0; i < place.near.length; i++) if (tryFocus(findKey(place.near[i]))) return true;
    }
    return tryFocus(navEntry(drawnPage));
  }

  // The header or navigation button that shows a screen.
  function navEntry(page) {
    const name = screens[page] ? page : "products";
    return document.querySelector('header [data-nav="' + name + '"], nav [data-nav="' + name + '"]');
  }

  function caretOf(el) {
    if (!(el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement)) return null;
    try {
      return el.selectionStart === null ? null : [el.selectionStart, el.selectionEnd];
    } catch (ignored) {
      return null;
    }
  }

  // The parts of the frame that follow the state on every push, whatever the screen shows.
  function updateChrome() {
    const n = runningCount();
    queueNav.textContent = "Downloads" + (n > 0 ? " (" + n + ")" : "");
    footVersion.textContent = "Corvanta " + text(S.version);
  }

  function navigate(page) {
    ui.page = page;
    render();
    window.scrollTo({ top: 0, behavior: "smooth" });
  }

  function toast(message, bad) {
    // A notice with nothing to say would only cover the page for five seconds.
    if (text(message).trim() === "") return;
    toastEl.textContent = text(message);
    toastEl.classList.toggle("bad", bad === true);
    toastEl.classList.remove("hidden");
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { toastEl.classList.add("hidden"); }, TOAST_MS);
  }

  function banner() {
    const c = obj(S.catalog);
    const parts = [];
    const app = obj(c.app);
    if (c.app && app.newer === true) {
      parts.push('<span>Corvanta ' + esc(app.version) + ' is available.</span>' +
        '<button type="button" class="primary" data-action="update-app">Update the app</button>');
    }
    if (text(c.notice) !== "") parts.push('<span class="notice">' + esc(c.notice) + "</span>");
    // Rewritten only when it changes: every push comes here, and a rewrite would take the focus from its button.
    const markup = parts.join('<span class="sep">·</span>');
    if (markup !== bannerMarkup) {
      bannerEl.innerHTML = markup;
      bannerMarkup = markup;
    }
    bannerEl.classList.toggle("hidden", parts.length === 0);
  }

  function zoomFor(scale) {
    const n = Number(scale);
    const percent = Number.isFinite(n) && n !== 0 ? n : 100;
    return Math.min(1.25, Math.max(0.8, percent / 100));
  }

  function applyPreferences() {
    const zoom = zoomFor(obj(S.settings).scale);
    appEl.style.zoom = String(zoom);
    // For lengths of the window's size inside the frame, which the zoom would otherwise enlarge too.
    appEl.style.setProperty("--zoom", String(zoom));
  }

  function handleAction(action, element) {
    const fn = actions[action];
    if (fn) fn(element, element.getAttribute("data-id"), element.getAttribute("data-job"));
  }

  registerAction("update-app", function () { act("updateApp", {}); });

  // ---- live updates ----

  function onState(payload) {
    if (!payload || typeof payload !== "object") return;
    S = payload;
    if (ui.page === "downloads") {
      render(true);
    } else if (productsStale()) {
      render(true);
    } else {
      banner();
      updateChrome();
    }
  }

  // True when the products screen is shown, free to redraw, and would look different drawn from S.
  function productsStale() {
    return isProductsPage() && !dialogOpen() && productsView() !== drawnView;
  }

  function onToast(payload) {
    const notice = obj(payload);
    if (notice.bad === true || obj(S.settings).notifications !== false) toast(notice.message, notice.bad === true);
  }

  // ---- event dispatch ----

  document.addEventListener("click", function (event) {
    const target = event.target instanceof Element ? event.target : null;
    if (!target) return;
    const nav = target.closest("[data-nav]");
    if (nav) {
      if (dialogOpen()) closeDialog();
      navigate(nav.getAttribute("data-nav"));
      return;
    }
    const filter = target.closest("[data-filter]");
    if (filter) {
      ui.filter = filter.getAttribute("data-filter");
      render();
      return;
    }
    const actor = target.closest("[data-action]");
    if (actor && !actor.disabled) handleAction(actor.getAttribute("data-action"), actor);
  });

  document.addEventListener("change", function (event) {
    const target = event.target;
    if (!(target instanceof HTMLInputElement)) return;
    if (target.hasAttribute("data-select")) onRowTicked(target);
    else if (target.id === "select-all") onSelectAll(target);
  });

  document.addEventListener("input", function (event) {
    const target = event.target;
    if (target instanceof HTMLInputElement && target.id === "product-search") onSearchInput(target);
  });

  document.addEventListener("submit", function (event) {
    event.preventDefault();
    const form = event.target;
    const fn = form && forms[form.id];
    if (fn) fn(form);
  });

  modal.addEventListener("close", function () { dialogClosed(); });

  // The window holds nothing but this page: Tab from the last control comes round to the first (Shift+Tab the other
  // way), among an open dialog's own controls while it is open, instead of leaving the page for stops that show nothing.
  // WebKitGTK names the key of Shift+Tab (ISO_Left_Tab) "Unidentified"; its code is "Tab" all the same.
  document.addEventListener("keydown", function (event) {
    if ((event.key !== "Tab" && event.code !== "Tab") || event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented) return;
    const stops = tabStops(dialogOpen() ? modal : document.body);
    if (stops.length === 0) return;
    const back = event.shiftKey;
    const edge = back ? stops[0] : stops[stops.length - 1];
    const active = document.activeElement;
    // Some stop still lies ahead: the engine's own order goes on.
    if (active && active !== edge &&
        (active.compareDocumentPosition(edge) & (back ? Node.DOCUMENT_POSITION_PRECEDING : Node.DOCUMENT_POSITION_FOLLOWING)) !== 0) return;
    event.preventDefault();
    stops[back ? stops.length - 1 : 0].focus();
  });

  const FOCUSABLE = "a[href], button, input, select, textarea, summary, [tabindex]";

  // The controls that Tab reaches inside scope, in document order (the page gives no control a positive tabindex).
  function tabStops(scope) {
    return Array.prototype.filter.call(scope.querySelectorAll(FOCUSABLE), function (el) {
      if (el.tabIndex < 0 || el.disabled || el.closest("[inert]")) return false;
      if (el instanceof HTMLInputElement && el.type === "hidden") return false;
      return el.getClientRects().length > 0 && getComputedStyle(el).visibility === "visible";
    });
  }

  if (bridge) {
    bridge.on("kxState", onState);
    bridge.on("kxToast", onToast);
  }

  // ==== section: products screen ====

  let searchTimer = 0;

  function isProductsPage() {
    return ui.page === "products" || !screens[ui.page];
  }

  // Everything the products screen draws from the state, so a push redraws it exactly when it would look different.
  function productsView() {
    return JSON.stringify(products().map(function (p) {
      const st = statusFor(p);
      return [p.code, p.name, p.category, p.thumb, p.installed === true, st.text, st.kind, canSelect(p), rowAction(p).action];
    }));
  }

  function statusFor(p) {
    const job = activeJob(p.code);
    if (job) {
      if (job.status === "paused") return { text: "Paused", kind: "update" };
      if (job.status === "queued") return { text: "Queued", kind: "update" };
      if (job.status === "installing") return { text: "Installing…", kind: "update" };
      return { text: "Downloading…", kind: "update" };
    }
    if (p.installed && p.update) return { text: "Update available", kind: "update" };
    if (p.installed) {
      const v = text(p.installedVersion);
      return { text: "Installed" + (v !== "" ? " · " + v : ""), kind: "installed" };
    }
    if (!p.available) return { text: "Download coming soon", kind: "ready" };
    return { text: "Ready to install", kind: "ready" };
  }

  function rowAction(p) {
    if (activeJob(p.code)) return { action: "queue", label: "View queue", primary: false };
    if (p.installed && p.update) return { action: "update", label: "Update", primary: true };
    if (p.installed) return { action: "manage", label: "Manage", primary: false };
    if (p.available) return { action: "install", label: "Install", primary: true };
    return { action: "soon", label: "Coming soon", primary: false, disabled: true };
  }

  function canSelect(p) {
    return !!(p && p.available && !activeJob(p.code) && (!p.installed || p.update));
  }

  function selectedValid() {
    return ui.selected.filter(function (code) { return canSelect(productByCode(code)); });
  }

  function filteredProducts() {
    const q = text(ui.query).trim().toLowerCase();
    return products().filter(function (p) {
      if (q !== "" && (text(p.name) + " " + text(p.category)).toLowerCase().indexOf(q) < 0) return false;
      if (ui.filter === "installed" && !p.installed) return false;
      if (ui.filter === "updates" && !(p.installed && p.update)) return false;
      return true;
    });
  }

  // Codes the select-all box acts on: the listed products that can be selected, in list order.
  function eligibleCodes() {
    return filteredProducts().filter(canSelect).map(function (p) { return p.code; });
  }

  function productRow(p) {
    const code = esc(p.code);
    const name = esc(p.name);
    const ticked = ui.selected.indexOf(p.code) >= 0;
    const st = statusFor(p);
    const a = rowAction(p);
    return '<article class="product-row' + (ticked ? " selected" : "") + '" data-product="' + code + '">' +
      '<input type="checkbox" aria-label="Select ' + name + '" data-select="' + code + '"' +
        (ticked ? " checked" : "") + (canSelect(p) ? "" : " disabled") + ">" +
      '<div class="thumb"><img src="' + esc(p.thumb) + '" alt="' + name + ' faceplate"></div>' +
      '<div class="product-info">' +
        '<button type="button" class="product-name" data-action="details" data-id="' + code + '"><span>' + name + "</span></button>" +
        '<p class="product-meta">' + esc(p.category) + "</p>" +
      "</div>" +
      '<span class="status ' + st.kind + '"><span class="dot"></span>' + esc(st.text) + "</span>" +
      '<button type="button" class="row-action' + (a.primary ? " primary" : "") + '" data-action="' + a.action +
        '" data-id="' + code + '"' + (a.disabled ? " disabled" : "") + ">" + a.label + "</button>" +
      '<button type="button" class="row-more" aria-label="More about ' + name + '" data-action="' +
        (p.installed ? "manage" : "details") + '" data-id="' + code + '">···</button>' +
      "</article>";
  }

  function filterButton(value, label) {
    return '<button type="button" data-filter="' + value + '"' + (ui.filter === value ? ' class="active"' : "") + ">" + label + "</button>";
  }

  function drawProducts() {
    const all = products();
    const shown = filteredProducts();
    const list = shown.length > 0
      ? shown.map(productRow).join("")
      : '<div class="empty"><h3>No matching products</h3><p>Try another name or category.</p>' +
        '<button type="button" data-action="clear-search">Clear search</button></div>';
    const count = selectedValid().length;
    return '<div class="page-head"><div><h2>Your plugins</h2>' +
        "<p>Your Tavimere Audio Lab collection: " + all.length + " plugins, all yours to install.</p></div>" +
        '<input class="search" id="product-search" type="search" placeholder="Search your products…" ' +
        'aria-label="Search products" value="' + esc(ui.query) + '"></div>' +
      '<div class="toolbar"><div class="filters">' +
        filterButton("all", "All") + filterButton("installed", "Installed") + filterButton("updates", "Updates") +
        '</div><span id="result-count" class="count">' + shown.length + " of " + all.length + " products</span>" +
        '<span class="push"></span><div class="scroll-tools">' +
        '<button type="button" data-action="scroll-top" aria-label="Scroll products to top">↑</button>' +
        '<button type="button" data-action="scroll-bottom" aria-label="Scroll products to bottom">↓</button></div>' +
        '<button type="button" data-action="installation-settings">Installation settings</button></div>' +
      '<div class="product-list" id="product-list" tabindex="0" aria-label="Scrollable product catalog">' + list + "</div>" +
      '<div class="selection-bar' + (ui.selected.length > 0 ? " selecting" : "") + '"><label class="check-label"><input type="checkbox" id="select-all" ' +
        'aria-label="Select available products"><strong id="selected-count">' + count + " selected</strong></label>" +
        '<span class="small">Only plugins that can be installed or updated can be selected.</span>' +
        '<span class="push"></span><button type="button" data-nav="downloads">View queue</button>' +
        '<button type="button" class="primary" id="install-selected" data-action="install-selected"' +
        (count === 0 ? " disabled" : "") + ">Install selected</button></div>";
  }

  // Runs after every drawing of the products screen: the select-all box follows the listed eligible rows.
  function afterProducts() {
    const box = document.getElementById("select-all");
    if (!box) return;
    const eligible = eligibleCodes();
    const picked = eligible.filter(function (code) { return ui.selected.indexOf(code) >= 0; });
    box.checked = eligible.length > 0 && picked.length === eligible.length;
    box.indeterminate = !box.checked && picked.length > 0;
    box.disabled = eligible.length === 0;
  }

  registerScreen("products", drawProducts, afterProducts);

  // Follows the bar's height (it wraps in a narrow window), so the room below stays right.
  const barWatch = typeof ResizeObserver === "function" ? new ResizeObserver(function () { keepFocusAboveBar(); }) : null;
  let watchedBar = null;

  // While the bar sticks to the bottom of the window, the window scrolls a focused control into view above it, never under it
  // (the control's scroll margin, in the style sheet, keeps room for its focus ring).
  function keepFocusAboveBar() {
    const bar = screen.querySelector(".selection-bar.selecting");
    if (bar !== watchedBar && barWatch) {
      barWatch.disconnect();
      if (bar) barWatch.observe(bar);
    }
    watchedBar = bar;
    const root = document.documentElement;
    if (!bar) {
      root.style.removeProperty("scroll-padding-bottom");
      return;
    }
    // Everything in the bar's own CSS pixels, which engines report alike, then scaled by the frame's zoom into the
    // window's pixels: engines disagree on whether a box inside a zoomed frame is measured zoomed.
    const zoom = zoomFor(obj(S.settings).scale);
    const style = getComputedStyle(bar);
    const room = (parseFloat(style.height) || bar.offsetHeight) + (parseFloat(style.bottom) || 0);
    root.style.setProperty("scroll-padding-bottom", Math.ceil(room * zoom) + "px");
  }

  function onRowTicked(box) {
    const code = box.getAttribute("data-select");
    const has = ui.selected.indexOf(code) >= 0;
    if (box.checked && canSelect(productByCode(code)) && !has) ui.selected.push(code);
    else ui.selected = ui.selected.filter(function (c) { return c !== code; });
    render(true);
  }

  function onSelectAll(box) {
    const eligible = eligibleCodes();
    if (box.checked) {
      eligible.forEach(function (code) { if (ui.selected.indexOf(code) < 0) ui.selected.push(code); });
    } else {
      ui.selected = ui.selected.filter(function (code) { return eligible.indexOf(code) < 0; });
    }
    render(true);
  }

  function onSearchInput(field) {
    ui.query = field.value;
    clearTimeout(searchTimer);
    // The redraw keeps the field's focus and caret when it still has them; a key that moved on meanwhile keeps its place.
    searchTimer = setTimeout(function () { render(); }, 100);
  }

  function scrollList(toEnd) {
    const list = document.getElementById("product-list");
    if (list) list.scrollTo({ top: toEnd ? list.scrollHeight : 0, behavior: "smooth" });
  }

  registerAction("clear-search", function () {
    ui.query = "";
    ui.filter = "all";
    render();
  });
  registerAction("scroll-top", function () { scrollList(false); });
  registerAction("scroll-bottom", function () { scrollList(true); });
  registerAction("queue", function () { navigate("downloads"); });

  // ==== section: dialogs (page2) ====

  // What the open dialog is about; only the install confirmation reads it back.
  let dialogContext = {};
  // The element that had the focus when the dialog opened; it gets the focus back on close.
  let lastFocus = null;
  // How to find the opener, or the control nearest to it, when a redraw has replaced it meanwhile.
  let lastFocusPlace = null;

  const CLOSE_BUTTON = '<button type="button" data-action="close-dialog">Close</button>';
  const NOTHING_TO_INSTALL = "Choose plugins that have a download and are not already in the queue.";

  function openDialog(title, body, footer, context) {
    lastFocus = document.activeElement;
    lastFocusPlace = focusPlace(lastFocus);
    dialogContext = context || {};
    modal.innerHTML =
      '<div class="modal-header"><h2 id="modal-title">' + title + "</h2>" +
        '<button type="button" class="icon" aria-label="Close dialog" data-action="close-dialog">×</button></div>' +
      '<div class="modal-body">' + body + "</div>" +
      '<div class="modal-footer">' + (footer || CLOSE_BUTTON) + "</div>";
    if (!modal.open) modal.showModal();
    // A key pressed before the timer has moved the focus on from where opening put it: it keeps its place.
    const landed = document.activeElement;
    setTimeout(function () { if (document.activeElement === landed) focusFirstField(); }, 0);
  }

  function focusFirstField() {
    if (!modal.open) return;
    const order = ["textarea", "input", "select", "button.primary", "button"];
    for (let i = 0; i < order.length; i++) {
      const el = modal.querySelector(order[i] + ":not(:disabled)");
      if (el) {
        el.focus();
        return;
      }
    }
  }

  function closeDialog() {
    if (modal.open) modal.close();
    dialogContext = {};
    redrawIfStale();
    focusOpener();
  }

  // The close event arrives a task later: a dialog opened meanwhile keeps its own context.
  function dialogClosed() {
    if (modal.open) return;
    dialogContext = {};
    redrawIfStale();
    const active = document.activeElement;
    if (!active || active === document.body) focusOpener();
  }

  // States pushed while the dialog was open were left undrawn; the list catches up as soon as it is uncovered.
  function redrawIfStale() {
    if (productsStale()) render(true);
  }

  function focusOpener() {
    if (lastFocus && lastFocus.isConnected && tryFocus(lastFocus)) return;
    // A redraw took the opener away meanwhile: its stand-in, or the control nearest to where it was.
    if (restoreFocus(lastFocusPlace, null)) {
      lastFocus = document.activeElement;
      lastFocusPlace = focusPlace(lastFocus);
    }
  }

  function plural(n, word) {
    return n + " " + word + (n > 1 ? "s" : "");
  }

  // Shared two-button footer: "Cancel" plus one primary button.
  function cancelAnd(primary) {
    return '<button type="button" data-action="close-dialog">Cancel</button>' + primary;
  }

  const VERBS = { update: "Update", repair: "Repair", reinstall: "Reinstall" };

  function installDialog(codes, kind) {
    const operation = text(kind);
    const kept = arr(codes).filter(function (code) {
      const p = productByCode(code);
      return !!p && p.available === true && !activeJob(code);
    });
    if (kept.length === 0) {
      toast(NOTHING_TO_INSTALL, false);
      return;
    }
    const verb = VERBS[operation] || "Install";
    const items = kept.map(function (code) {
      const p = productByCode(code);
      const word = operation !== "" ? operation : p.installed ? (p.update ? "update" : "reinstall") : "install";
      return "<li><strong>" + esc(p.name) + '</strong><span class="small">' + esc(word) + " · version " + esc(p.latest) + "</span></li>";
    }).join("");
    const body = '<ul class="modal-products">' + items + "</ul>" +
      '<form id="install-form">' + settingsFields("install") +
      '<p class="inline-error" id="install-error" role="alert"></p></form>';
    const footer = cancelAnd('<button type="button" class="primary" data-action="confirm-install">Start ' + verb.toLowerCase() + "</button>");
    openDialog(verb + " " + plural(kept.length, "plugin"), body, footer, { kind: "install", codes: kept, operation: operation });
  }

  async function confirmInstall(button) {
    if (dialogContext.kind !== "install") return;
    const form = document.getElementById("install-form");
    const read = readSettings(form);
    if (!read.settings) {
      document.getElementById("install-error").textContent = read.error;
      return;
    }
    // Taking the context at once makes a second click, while the settings are being saved, find nothing to do.
    const context = dialogContext;
    dialogContext = {};
    if (button) button.disabled = true;
    const saved = await call("saveSettings", read.settings);
    closeDialog();
    const result = await call("install", { codes: context.codes, kind: context.operation });
    ui.selected = ui.selected.filter(function (code) { return context.codes.indexOf(code) < 0; });
    if (result.ok === true) navigate("downloads");
    else render(true);
    // Settings that did not reach the disk are said even when the install went ahead with them.
    if (saved.ok !== true && text(saved.message) !== "")
      toast(result.ok !== true && text(result.message) !== "" ? saved.message + " " + result.message : saved.message, true);
    else if (text(result.message) !== "") toast(result.message, result.ok !== true);
  }

  function detailDialog(code) {
    const p = productByCode(code);
    if (!p) return;
    const name = esc(p.name);
    const version = text(p.installedVersion);
    const have = p.installed
      ? "Installed" + (version !== "" ? ", version " + esc(version) : "") + "."
      : "Not installed on this computer.";
    const latest = p.available
      ? " Latest version " + esc(p.latest) + "."
      : " Its download has not been published yet.";
    const body = '<img class="detail-thumb" src="' + esc(p.thumb) + '" alt="' + name + ' artwork">' +
      '<div class="detail-head"><h3>' + name + "</h3></div>" +
      "<p>" + esc(p.category) + "</p>" +
      '<p class="muted">' + have + latest + "</p>";
    let footer = CLOSE_BUTTON;
    if (p.available && !p.installed) {
      footer += '<button type="button" class="primary" data-action="detail-install" data-id="' + esc(p.code) + '">Install</button>';
    }
    openDialog(name, body, footer, { kind: "detail", code: p.code });
  }

  function manageDialog(code) {
    const p = productByCode(code);
    if (!p) return;
    const id = esc(p.code);
    const version = text(p.installedVersion);
    const have = p.installed ? "Installed" + (version !== "" ? ", version " + esc(version) : "") : "Not installed";
    const noDownload = p.available ? "" : " disabled";
    const body = '<p class="muted">' + have + ".</p>" +
      '<div class="form-grid">' +
        '<button type="button" data-action="repair" data-id="' + id + '"' + noDownload + ">Repair</button>" +
        '<button type="button" data-action="reinstall" data-id="' + id + '"' + noDownload + ">Reinstall</button>" +
        '<button type="button" class="danger full" data-action="uninstall" data-id="' + id + '"' +
          (p.installed ? "" : " disabled") + ">Uninstall</button>" +
      "</div>";
    openDialog("Manage " + esc(p.name), body, CLOSE_BUTTON, { kind: "manage", code: p.code });
  }

  function confirmUninstall(code) {
    const p = productByCode(code);
    if (!p) return;
    const keep = obj(S.settings).preservePresets === true;
    const body = "<p>The plugin is removed from this computer and moved to the Trash. You can install it again at any time.</p>" +
      '<label class="check-label"><input type="checkbox" id="keep-presets" name="keep-presets"' + (keep ? " checked" : "") +
      "> Keep my presets</label>";
    const footer = cancelAnd('<button type="button" class="primary" data-action="confirm-uninstall" data-id="' + esc(p.code) + '">Uninstall</button>');
    openDialog("Uninstall " + esc(p.name) + "?", body, footer, { kind: "uninstall", code: p.code });
  }

  function settingsDialog() {
    const body = '<form id="modal-settings-form">' + settingsFields("modal") +
      '<p class="inline-error" id="modal-settings-error" role="alert"></p></form>';
    const footer = cancelAnd('<button type="button" class="primary" data-action="save-modal-settings">Save settings</button>');
    openDialog("Installation settings", body, footer, { kind: "settings" });
  }

  // The host mails only to an address it can put into a mailto: link as it is; anything else is copied.
  function usableRecipient(address) {
    const a = text(address);
    return a.indexOf("@") >= 0 && !/[ ?&\r\n]/.test(a);
  }

  function helpDialog(topic) {
    const address = text(obj(S.catalog).supportEmail);
    const mail = usableRecipient(address);
    const line = mail
      ? "Opens your e-mail app with this message to " + esc(address) + ", with your Corvanta version and computer added."
      : "Copies your message with your Corvanta version and computer, ready to send to Tavimere Audio Lab.";
    const body = '<form id="help-form"><div class="form-grid">' +
        '<label class="full">Subject<input name="subject" required maxlength="120" value="' + esc(topic) + '"></label>' +
        '<label class="full">Message<textarea name="message" required placeholder="Describe your question or idea…"></textarea></label>' +
      "</div>" +
      '<p class="small">' + line + "</p>" +
      '<p class="inline-error" id="help-error" role="alert"></p></form>';
    const footer = cancelAnd('<button type="button" class="primary" data-action="send-help">' + (mail ? "Write e-mail" : "Copy message") + "</button>");
    openDialog(esc(topic), body, footer, { kind: "help", topic: text(topic) });
  }

  function sendHelp() {
    const form = document.getElementById("help-form");
    if (!form || !form.reportValidity()) return;
    const subject = form.elements.namedItem("subject").value;
    const message = form.elements.namedItem("message").value;
    closeDialog();
    act("support", { subject: subject, message: message });
  }

  function docsDialog() {
    const body = '<ol class="guide-steps">' +
      "<li><h3>Install and update</h3>" +
        "<p>Select your plugins in Products and press Install selected. Each download is checked against the signed " +
        "Tavimere catalog and installed into the standard plugin folders. When a newer version is published, Updates lists it.</p></li>" +
      "<li><h3>Manage</h3>" +
        "<p>Manage on an installed plugin repairs it, reinstalls it from a fresh download, or uninstalls it and moves it to the Trash.</p></li>" +
      "</ol>";
    openDialog("Corvanta guide", body, null, { kind: "docs" });
  }

  // Dialogs that lead to another one close first, so the next one records the original opener.
  function thenOpen(open) {
    return function (el, id) {
      closeDialog();
      open(id);
    };
  }

  registerAction("close-dialog", function () { closeDialog(); });
  registerAction("install", function (el, id) { installDialog([id], ""); });
  registerAction("update", function (el, id) { installDialog([id], "update"); });
  registerAction("install-selected", function () { installDialog(selectedValid(), ""); });
  registerAction("detail-install", thenOpen(function (id) { installDialog([id], ""); }));
  registerAction("repair", thenOpen(function (id) { installDialog([id], "repair"); }));
  registerAction("reinstall", thenOpen(function (id) { installDialog([id], "reinstall"); }));
  registerAction("uninstall", thenOpen(confirmUninstall));
  registerAction("details", function (el, id) { detailDialog(id); });
  registerAction("manage", function (el, id) { manageDialog(id); });
  registerAction("installation-settings", function () { settingsDialog(); });
  registerAction("confirm-install", function (el) { confirmInstall(el); });
  registerAction("confirm-uninstall", function (el, id) {
    const box = document.getElementById("keep-presets");
    const keepPresets = !!(box && box.checked);
    closeDialog();
    act("uninstall", { code: id, keepPresets: keepPresets });
  });
  registerAction("save-modal-settings", function () {
    const read = readSettings(document.getElementById("modal-settings-form"));
    if (!read.settings) {
      document.getElementById("modal-settings-error").textContent = read.error;
      return;
    }
    closeDialog();
    act("saveSettings", read.settings, "Installation settings saved.");
  });
  registerAction("help-form", function (el) { helpDialog(el.getAttribute("data-topic")); });
  registerAction("send-help", function () { sendHelp(); });
  registerAction("documentation", function () { docsDialog(); });

  // ==== section: screens downloads/help/account/settings (page2) ====

  // ---- settings fields, shared by the settings screen and two dialogs ----

  const SCALES = ["90", "100", "110", "125"];
  const NO_FORMAT = "Choose at least one plugin format.";

  // The offered scales, plus a stored value outside them so that saving any settings form keeps it.
  function scaleOptions(stored) {
    const values = SCALES.slice();
    if (stored !== "" && values.indexOf(stored) < 0) {
      values.push(stored);
      values.sort(function (a, b) {
        const x = Number(a);
        const y = Number(b);
        if (Number.isFinite(x) && Number.isFinite(y)) return x - y;
        return Number.isFinite(x) ? -1 : Number.isFinite(y) ? 1 : 0;
      });
    }
    // No stored scale means the page shows 100 %, so the form says so too.
    const chosen = stored !== "" ? stored : "100";
    return values.map(function (v) {
      return '<option value="' + esc(v) + '"' + (v === chosen ? " selected" : "") + ">" + esc(v) + "%</option>";
    }).join("");
  }

  function checkbox(name, ticked) {
    return '<input type="checkbox" name="' + name + '"' + (ticked ? " checked" : "") + ">";
  }

  function settingsFields(prefix) {
    const s = obj(S.settings);
    const formats = formatsOf(s);
    const paths = obj(S.paths);
    return '<div class="form-grid">' +
      '<div class="full field-group">' +
        '<p class="small field-heading">PLUGIN FORMATS</p>' +
        '<label class="check-label">' + checkbox("format-vst3", formats.indexOf("VST3") >= 0) + " VST3</label>" +
        '<label class="check-label" id="' + prefix + '-au-label">' + checkbox("format-au", formats.indexOf("AU") >= 0) +
          ' AU <span class="small">(Logic Pro, GarageBand)</span></label>' +
      "</div>" +
      '<div class="full field-group">' +
        '<p class="small field-heading">INSTALL LOCATIONS</p>' +
        '<p class="path-line">VST3 · ' + esc(paths.vst3) + "</p>" +
        '<p class="path-line">AU · ' + esc(paths.au) + "</p>" +
        '<p class="small">The standard folders every host scans.</p>' +
      "</div>" +
      '<label>Interface scale<select name="scale">' + scaleOptions(text(s.scale)) + "</select></label>" +
      '<div class="field-group">' +
        '<label class="check-label">' + checkbox("preserve", s.preservePresets === true) + " Keep my presets when I uninstall</label>" +
        '<label class="check-label">' + checkbox("notifications", s.notifications === true) + " Show notifications</label>" +
        '<label class="check-label">' + checkbox("check", s.checkOnStart === true) + " Check for updates when the app opens</label>" +
      "</div>" +
      "</div>";
  }

  // Returns {settings} in the order the engine stores them, or {error} when no format is ticked.
  function readSettings(form) {
    const field = function (name) { return form ? form.elements.namedItem(name) : null; };
    const ticked = function (name) { const el = field(name); return !!(el && el.checked); };
    const formats = [];
    if (ticked("format-vst3")) formats.push("VST3");
    if (ticked("format-au")) formats.push("AU");
    if (formats.length === 0) return { error: NO_FORMAT };
    const select = field("scale");
    let scale = select && select.value !== "" ? select.value : text(obj(S.settings).scale);
    if (scale === "") scale = "100";
    return {
      settings: {
        formats: formats,
        scale: String(scale),
        preservePresets: ticked("preserve"),
        notifications: ticked("notifications"),
        checkOnStart: ticked("check")
      }
    };
  }

  // ---- downloads ----

  const JOB_LABELS = {
    queued: "Queued", downloading: "Downloading", installing: "Installing", paused: "Paused",
    completed: "Completed", failed: "Failed", cancelled: "Cancelled"
  };

  function percentOf(job) {
    const n = Math.round(Number(job.progress));
    return Number.isFinite(n) ? Math.min(100, Math.max(0, n)) : 0;
  }

  function jobDetail(job) {
    const kind = text(job.kind);
    const version = text(job.version);
    const message = text(job.message);
    return kind.charAt(0).toUpperCase() + kind.slice(1) +
      (version !== "" ? " · version " + version : "") +
      (message !== "" ? " · " + message : "");
  }

  // Which buttons a status shows; cards keep their buttons while this stays the same.
  function buttonSet(status) {
    if (status === "queued" || status === "downloading") return "run";
    if (status === "paused") return "paused";
    if (status === "failed") return "failed";
    return "none";
  }

  // Each button's accessible name says which product it acts on: every card has the same buttons.
  function jobButtons(job) {
    const id = ' data-job="' + esc(job.id) + '"';
    const button = function (action, label, extra) {
      return '<button type="button"' + (extra || "") + ' data-action="' + action + '"' + id +
        ' aria-label="' + esc(label + " " + text(job.name)) + '">' + label + "</button>";
    };
    const cancel = button("cancel-job", "Cancel", ' class="danger"');
    switch (buttonSet(job.status)) {
      case "run": return button("pause-job", "Pause") + cancel;
      case "paused": return button("resume-job", "Resume") + cancel;
      case "failed": return button("retry-job", "Try again");
      default: return "";
    }
  }

  function jobCard(job) {
    const pct = percentOf(job);
    const status = text(job.status);
    // The card itself can hold the focus (not a Tab stop), for when its buttons go from under it.
    return '<article class="job' + (status === "failed" ? " failed" : "") + '" data-job-card="' + esc(job.id) + '" tabindex="-1">' +
      '<div class="job-top"><div class="job-head"><div class="job-title">' + esc(job.name) + "</div>" +
        '<span class="small job-detail">' + esc(jobDetail(job)) + "</span></div>" +
        '<div class="job-actions" data-buttons="' + buttonSet(status) + '">' + jobButtons(job) + "</div></div>" +
      '<div class="progress-track" role="progressbar" aria-label="' + esc(job.name) + ' progress" aria-valuemin="0" ' +
        'aria-valuemax="100" aria-valuenow="' + pct + '"><div class="progress-fill"></div></div>' +
      '<div class="job-meta"><span class="job-status">' + esc(JOB_LABELS[status] || status) + "</span>" +
        '<span class="job-percent">' + pct + "%</span></div>" +
      "</article>";
  }

  function emptyQueue() {
    return '<div class="empty"><h3>Your queue is empty</h3>' +
      "<p>Select plugins in Products to install or update them; their downloads appear here.</p>" +
      '<button type="button" class="primary" data-nav="products">Browse products</button></div>';
  }

  function queueJobs() {
    return arr(S.queue).filter(function (j) { return j && typeof j === "object"; });
  }

  function drawDownloads() {
    const jobs = queueJobs();
    return '<div class="page-head"><div><h2>Downloads</h2>' +
        "<p>Your installations and updates. Each download is checked against the signed Tavimere catalog before it is installed.</p></div>" +
        '<button type="button" data-action="clear-completed">Clear finished</button></div>' +
      '<div class="toolbar"><button type="button" data-action="pause-all">Pause all</button>' +
        '<button type="button" data-action="resume-all">Resume all</button><span class="push"></span>' +
        '<button type="button" data-nav="products">Back to products</button></div>' +
      '<div class="queue-list" id="queue-list">' + (jobs.length > 0 ? jobs.map(jobCard).join("") : emptyQueue()) + "</div>";
  }

  // Widths come from the script: the page's policy ignores style attributes in markup.
  function setFill(card) {
    const track = card.querySelector(".progress-track");
    const fill = track && track.querySelector(".progress-fill");
    if (fill) fill.style.width = track.getAttribute("aria-valuenow") + "%";
  }

  function afterDownloads(root) {
    root.querySelectorAll("[data-job-card]").forEach(setFill);
  }

  function setText(el, value) {
    if (el && el.textContent !== value) el.textContent = value;
  }

  function updateCard(card, job) {
    const status = text(job.status);
    const pct = percentOf(job);
    card.classList.toggle("failed", status === "failed");
    setText(card.querySelector(".job-title"), text(job.name));
    setText(card.querySelector(".job-detail"), jobDetail(job));
    const actionsEl = card.querySelector(".job-actions");
    const set = buttonSet(status);
    // A focused button that goes is replaced by its stand-in when the redraw ends (render).
    if (actionsEl && actionsEl.getAttribute("data-buttons") !== set) {
      actionsEl.setAttribute("data-buttons", set);
      actionsEl.innerHTML = jobButtons(job);
    } else if (actionsEl) {
      actionsEl.querySelectorAll("button").forEach(function (b) {
        const label = b.textContent + " " + text(job.name);
        if (b.getAttribute("aria-label") !== label) b.setAttribute("aria-label", label);
      });
    }
    const track = card.querySelector(".progress-track");
    if (track) {
      track.setAttribute("aria-label", text(job.name) + " progress");
      track.setAttribute("aria-valuenow", String(pct));
      setFill(card);
    }
    setText(card.querySelector(".job-status"), JOB_LABELS[status] || status);
    setText(card.querySelector(".job-percent"), pct + "%");
  }

  function newCard(job) {
    const t = document.createElement("template");
    t.innerHTML = jobCard(job);
    const card = t.content.firstElementChild;
    setFill(card);
    return card;
  }

  // Brings the shown queue up to date without replacing what did not change, so clicks and scrolling survive pushes.
  function patchDownloads(root) {
    const list = root.querySelector("#queue-list");
    if (!list) return false;
    const jobs = queueJobs();
    if (jobs.length === 0) {
      if (!list.querySelector(":scope > .empty")) list.innerHTML = emptyQueue();
      return true;
    }
    const wanted = new Set(jobs.map(function (j) { return text(j.id); }));
    const old = new Map();
    // Gone jobs leave first, so the cards that stay need no moving.
    Array.from(list.children).forEach(function (el) {
      const id = el.getAttribute("data-job-card");
      if (id !== null && wanted.has(id) && !old.has(id)) old.set(id, el);
      else el.remove();
    });
    jobs.forEach(function (job, i) {
      const id = text(job.id);
      let card = old.get(id);
      if (card) {
        old.delete(id);
        updateCard(card, job);
      } else {
        card = newCard(job);
      }
      if (list.children[i] !== card) list.insertBefore(card, list.children[i] || null);
    });
    old.forEach(function (card) { card.remove(); });
    return true;
  }

  registerScreen("downloads", drawDownloads, afterDownloads, patchDownloads);

  registerAction("pause-job", function (el, id, job) { act("pause", { job: job }); });
  registerAction("resume-job", function (el, id, job) { act("resume", { job: job }); });
  registerAction("cancel-job", function (el, id, job) { act("cancel", { job: job }); });
  registerAction("retry-job", function (el, id, job) { act("retry", { job: job }); });
  registerAction("pause-all", function () { act("pause", { all: true }); });
  registerAction("resume-all", function () { act("resume", { all: true }); });
  registerAction("clear-completed", function () { act("clearFinished", {}); });

  // ---- help ----

  const HELP = [
    { title: "Technical problem", text: "Get help installing your plugins or with how they run in your sessions.", button: "Get technical support", icon: "⚒" },
    { title: "General question", text: "Ask about your products or anything in the Tavimere Audio Lab plugin collection.", button: "Ask a question", icon: "?" },
    { title: "Feature request", text: "Tell us what would improve your creative workflow.", button: "Share an idea", icon: "✧" },
    { title: "Collaboration", text: "Connect about artist partnerships, creative projects or collaborations.", button: "Start a conversation", icon: "♧" }
  ];

  function drawHelp() {
    const cards = HELP.map(function (h) {
      return '<div class="card help-card"><div class="help-icon" aria-hidden="true">' + h.icon + "</div>" +
        "<h3>" + h.title + "</h3><p>" + h.text + "</p>" +
        '<button type="button" data-action="help-form" data-topic="' + h.title + '">' + h.button + "</button></div>";
    }).join("");
    return '<div class="page-head"><div><h2>How can we help?</h2>' +
        "<p>Find answers, get support, or share your next idea.</p></div></div>" +
      '<div class="help-grid">' + cards + "</div>" +
      '<div class="card docs-card"><div><h3>Documentation</h3>' +
        '<p class="muted">The guide explains how Corvanta installs and updates your plugins.</p></div>' +
        '<button type="button" class="primary" data-action="documentation">Open documentation</button></div>';
  }

  registerScreen("help", drawHelp);

  // ---- account ----

  function drawAccount() {
    const profile = obj(S.profile);
    const name = text(profile.name);
    const first = Array.from(name)[0];
    return '<div class="page-head"><div><h2>My account</h2>' +
        "<p>Your details stay on this computer and are only used to fill in your support messages.</p></div></div>" +
      '<form id="account-form" class="card settings-layout">' +
        '<div class="account-intro"><div class="avatar">' + esc(first ? first.toUpperCase() : "T") + "</div>" +
          "<strong>" + (name !== "" ? esc(name) : "Your studio") + "</strong></div>" +
        '<div class="form-grid">' +
          '<label>Display name<input name="name" maxlength="60" value="' + esc(name) + '"></label>' +
          '<label><span>E-mail <span class="small">(for support replies)</span></span>' +
            '<input name="email" type="email" maxlength="120" placeholder="you@example.com" value="' + esc(profile.email) + '"></label>' +
        "</div>" +
        '<p class="modal-note">Online sign-in will come with a later update of the Tavimere account service.</p>' +
        '<div class="form-actions"><button type="submit" class="primary">Save</button></div>' +
      "</form>";
  }

  registerScreen("account", drawAccount);

  registerForm("account-form", function (form) {
    const value = function (name) { const el = form.elements.namedItem(name); return el ? el.value.trim() : ""; };
    act("saveProfile", { name: value("name"), email: value("email") }, "Saved on this computer.");
  });

  // ---- settings ----

  function catalogLine() {
    const c = obj(S.catalog);
    const source = text(c.source);
    let line;
    if (source === "web") line = "Signed catalog from " + (text(c.host) !== "" ? text(c.host) : "the web");
    else if (source === "local") line = "Signed catalog from a folder on this computer";
    else line = "Built-in catalog (no published downloads yet)";
    const checked = text(c.checked);
    if (checked !== "") {
      const when = new Date(checked);
      line += " · checked " + (isNaN(when.getTime()) ? checked : when.toLocaleString());
    }
    return line;
  }

  function drawSettings() {
    return '<div class="page-head"><div><h2>Settings</h2><p>Saved on this computer.</p></div></div>' +
      '<form id="settings-form" class="card settings-layout">' + settingsFields("app") +
        '<p class="inline-error" id="settings-error" role="alert"></p>' +
        '<div class="form-actions"><button type="button" data-action="check-updates">Check for updates</button>' +
          '<button type="submit" class="primary">Save settings</button></div>' +
      "</form>" +
      '<section class="card settings-layout about"><h3>About</h3>' +
        "<p>Tavimere Corvanta " + esc(S.version) + " · macOS</p>" +
        '<p class="small">' + esc(catalogLine()) + "</p>" +
        '<div class="form-actions"><button type="button" data-action="reveal" data-what="data">Show the app data folder</button></div>' +
      "</section>";
  }

  registerScreen("settings", drawSettings);

  registerForm("settings-form", function (form) {
    const read = readSettings(form);
    const error = document.getElementById("settings-error");
    if (!read.settings) {
      if (error) error.textContent = read.error;
      return;
    }
    if (error) error.textContent = "";
    act("saveSettings", read.settings, "Settings saved.");
  });

  registerAction("check-updates", function () { act("refresh", {}); });
  registerAction("reveal", function (el) { call("reveal", { what: el.getAttribute("data-what") }); });

  // ==== section: interface check (page2) ====

  const CHECK_SCREENS = ["products", "downloads", "help", "account", "settings"];

  function pause(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  // A picture still on its way after the first wait is not counted as broken: a busy machine gets a little longer.
  async function picturesSettled(limitMs) {
    const until = Date.now() + limitMs;
    while (Date.now() < until && Array.from(document.images).some(function (img) { return !img.complete; })) {
      await pause(50);
    }
  }

  // Draws every screen, counts what it drew and which pictures failed, leaves the page as the boot object asks, and reports.
  async function selfCheck() {
    const report = { pages: [], products: products().length, bridge: !!bridge, images: 0, brokenImages: 0 };
    ui.query = "";
    ui.filter = "all";
    CHECK_SCREENS.forEach(function (name) {
      ui.page = name;
      render();
      report.pages.push(name + ": " + screen.getElementsByTagName("*").length + " nodes");
    });
    ui.page = "products";
    render();

    await pause(700);
    await picturesSettled(4300);
    Array.from(document.images).forEach(function (img) {
      report.images += 1;
      if (img.naturalWidth === 0) report.brokenImages += 1;
    });

    const boot = obj(S.boot);
    if (text(boot.page) !== "") {
      ui.page = text(boot.page);
      ui.filter = text(boot.filter) !== "" ? text(boot.filter) : "all";
      render();
    }
    const list = document.getElementById("product-list");
    if (boot.scroll === true && list) {
      // Smooth scrolling would still be moving when the host takes its picture.
      list.style.scrollBehavior = "auto";
      list.scrollTop = 1000000;
    }

    await pause(300);
    call("report", report);
  }

  // ==== section: start-up ====

  async function start() {
    await call("state");
    render();
    if (obj(S.boot).check === true) {
      try {
        await selfCheck();
      } catch (failure) {
        const error = failure && failure.stack ? String(failure.stack) : String(failure);
        call("report", { failed: 1, error: error });
      }
    }
  }

  start();

  window.TavimereCorvanta = {
    getState: function () { return JSON.parse(JSON.stringify(S)); },
    navigate: navigate
  };
})();
