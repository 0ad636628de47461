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

  // Screen renderers by name: draw() returns markup, after(root) runs once it is in the document.
  const screens = Object.create(null);
  // Handlers of data-action values: fn(element, id, job).
  const actions = Object.create(null);
  // Submit handlers by form id: fn(form).
  const forms = Object.create(null);

  function registerScreen(name, draw, after) {
    screens[name] = { draw: draw, after: after || null };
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

  function productByCode(code) {
    return arr(S.products).find(function (p) { return p && p.code === code; }) || null;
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
    if (arr(S.products).length === 0) return;
    applyPreferences();
    banner();

    let offset = 0;
    if (keepScroll) {
      const list = document.getElementById("product-list");
      offset = list ? list.scrollTop : 0;
    }

    const entry = screens[ui.page] || screens.products;
    screen.innerHTML = entry ? entry.draw() : "";
    if (entry && entry.after) entry.after(screen);

    navEl.querySelectorAll("[data-nav]").forEach(function (el) {
      if (el.getAttribute("data-nav") === ui.page) el.setAttribute("aria-current", "page");
      else el.removeAttribute("aria-current");
    });
    updateChrome();

    if (keepScroll) {
      const list = document.getElementById("product-list");
      if (list) list.scrollTo({ top: offset, behavior: "instant" });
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
    if (text(c.notice) !== "") parts.push("<span>" + esc(c.notice) + "</span>");
    bannerEl.innerHTML = parts.join('<span class="sep">·</span>');
    bannerEl.classList.toggle("hidden", parts.length === 0);
  }

  function zoomFor(scale) {
    const n = Number(scale);
    const percent = Number.isFinite(n) && n !== 0 ? n : 100;
    return Math.min(1.25, Math.max(0.8, percent / 100));
  }

  function applyPreferences() {
    appEl.style.zoom = String(zoomFor(obj(S.settings).scale));
  }

  function handleAction(action, element) {
    const fn = actions[action];
    if (fn) fn(element, element.getAttribute("data-id"), element.getAttribute("data-job"));
  }

  registerAction("update-app", function () { act("updateApp", {}); });

  // ---- live updates ----

  function onState(payload) {
    if (!payload || typeof payload !== "object") return;
    const before = productsView();
    S = payload;
    if (ui.page === "downloads") {
      render(true);
    } else if (isProductsPage() && !dialogOpen() && productsView() !== before) {
      render(true);
    } else {
      banner();
      updateChrome();
    }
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
    return JSON.stringify(arr(S.products).map(function (p) {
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
    return arr(S.products).filter(function (p) {
      if (!p) return false;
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
        '<button type="button" class="product-name" data-action="details" data-id="' + code + '">' + name + "</button>" +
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
    const all = arr(S.products);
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
      '<div class="selection-bar"><label class="check-label"><input type="checkbox" id="select-all" ' +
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
    const caret = field.selectionStart;
    ui.query = field.value;
    clearTimeout(searchTimer);
    searchTimer = setTimeout(function () {
      render();
      const again = document.getElementById("product-search");
      if (!again) return;
      again.focus();
      try {
        again.setSelectionRange(caret, caret);
      } catch (ignored) {
        // Some field types refuse a caret position; the focus alone is enough then.
      }
    }, 100);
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

  // ==== section: screens downloads/help/account/settings (page2) ====

  // ==== section: interface check (page2) ====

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
