// Layout at the window's sizes and scales: the selection's action in sight, long texts kept in their boxes, narrow fits, the select's look.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { launch, withPage, shotDir } from "./harness.mjs";
import { fullState, state, job, withProduct } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// One unbroken word of 300 characters.
const WORD = "Unbrokenwordwithoutanyspace".repeat(12).slice(0, 300);

const scaled = (s, scale) => ({ ...s, settings: { ...s.settings, scale } });

// The window's opening size and its smallest, each at 100 % and 125 %; then the window on a 1280 x 720 screen,
// less a desktop panel and the title bar.
const WINDOWS = [
  { width: 1500, height: 1000, scale: "100" },
  { width: 1500, height: 1000, scale: "125" },
  { width: 1000, height: 720, scale: "100" },
  { width: 1000, height: 720, scale: "125" },
  { width: 1280, height: 640, scale: "100" },
  { width: 1280, height: 640, scale: "125" },
];
const named = (w) => w.width + " x " + w.height + " at " + w.scale + " %";

// The element's box in the window, and whether it is the one hit at its centre (nothing covers or clips it there).
function boxOf(page, selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, hit: !!hit && el.contains(hit) };
  }, selector);
}

// Names of the elements that stick out of the container's box (by more than half a pixel), for the failure message;
// sideways only when the container scrolls its content up and down.
function outside(page, container, inner, sidewaysOnly = false) {
  return page.evaluate(([c, i, x]) => {
    const box = document.querySelector(c).getBoundingClientRect();
    const scoped = i.split(",").map((part) => c + " " + part.trim()).join(", ");
    return [...document.querySelectorAll(scoped)].filter((el) => {
      const r = el.getBoundingClientRect();
      return r.left < box.left - 0.5 || r.right > box.right + 0.5 || (!x && (r.top < box.top - 0.5 || r.bottom > box.bottom + 0.5));
    }).map((el) => el.className || el.tagName);
  }, [container, inner, sidewaysOnly]);
}

// Whether the element's content is wider than its box (a word that neither wraps nor is cut).
function overflows(page, selector) {
  return page.evaluate((sel) => [...document.querySelectorAll(sel)].filter((el) => el.scrollWidth > el.clientWidth + 1)
    .map((el) => el.className + " " + el.scrollWidth + " > " + el.clientWidth).join("; "), selector);
}

test("with a product ticked, Install selected is inside the window at both window sizes and scales", async () => {
  for (const w of WINDOWS) {
    await withPage(browser, { state: scaled(fullState(), w.scale), viewport: { width: w.width, height: w.height } }, async (h) => {
      await h.page.evaluate(() => {
        window.scrollTo(0, 0);
        document.querySelector('[data-select="Qcrw"]').click();
      });
      const b = await boxOf(h.page, "#install-selected");
      assert.ok(b.top >= 0 && b.left >= 0 && b.bottom <= w.height && b.right <= w.width, named(w) + ": " + JSON.stringify(b));
      assert.ok(b.hit, named(w) + ": nothing covers it");
      assert.equal(await h.page.evaluate(() => document.getElementById("install-selected").disabled), false, named(w));
      if (w.scale === "125" && w.width === 1000) await h.page.screenshot({ path: path.join(shotDir(), "products-1000x720-125.png") });
    });
  }
});

// A list that scrolls inside a window too low for it leaves its controls out of the window where the platform's web view
// scrolls only the list to a focused control: each list must fit in the window whole (the product list above the bar).
test("the whole product list, above the sticking selection bar, and the whole downloads list are in sight at every window size", async () => {
  const failed = ["QMer", "Qcrw", "Qs71", "Qt66", "Qd87", "Qh58", "QBrn", "Qo62"].map((code) => job(code, "failed", { message: "the package is missing" }));
  for (const w of WINDOWS) {
    await withPage(browser, { state: scaled(fullState({ queue: failed }), w.scale), viewport: { width: w.width, height: w.height } }, async (h) => {
      // The window scrolled as far down as the list's top allows.
      const inSight = (selector) => h.page.evaluate((sel) => {
        const list = document.querySelector(sel);
        window.scrollTo({ top: window.scrollY + list.getBoundingClientRect().top, behavior: "instant" });
        const l = list.getBoundingClientRect();
        const bar = document.querySelector(".selection-bar.selecting");
        return { top: l.top, bottom: l.bottom, end: bar ? bar.getBoundingClientRect().top : innerHeight, window: innerHeight };
      }, selector);
      await h.page.evaluate(() => document.querySelector('[data-select="Qcrw"]').click());
      const products = await inSight("#product-list");
      assert.ok(products.top >= -0.5 && products.bottom <= products.end + 0.5 && products.end <= products.window,
        named(w) + ": products " + JSON.stringify(products));
      await h.page.click('nav [data-nav="downloads"]');
      const downloads = await inSight("#queue-list");
      assert.ok(downloads.top >= -0.5 && downloads.bottom <= downloads.end + 0.5, named(w) + ": downloads " + JSON.stringify(downloads));
    });
  }
});

// Waits until neither the list nor the window has moved for a few frames (smooth scrolling has ended); the limit only guards a hang.
function scrollsSettled(page) {
  return page.evaluate(() => new Promise((resolve, reject) => {
    const list = document.getElementById("product-list");
    const until = Date.now() + 10000;
    let last = "";
    let still = 0;
    const look = () => {
      const now = list.scrollTop + " " + window.scrollY;
      still = now === last ? still + 1 : 0;
      last = now;
      if (still >= 5) return resolve();
      if (Date.now() > until) return reject(new Error("scrolling never came to rest"));
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  }));
}

// What has the focus, and what keeps all of it and its focus ring from sight: no ring drawn, the sticking selection
// bar over it, and (with edges) the window's edges or a box around it that clips.
function focusedView(page, edges = true) {
  return page.evaluate((edges) => {
    const el = document.activeElement;
    if (!document.hasFocus()) return { name: "nothing", problems: ["the page lost the focus"] };
    if (!el || el === document.body) return { name: "nothing", problems: ["no control has the focus"] };
    const row = el.closest("[data-product]");
    const name = (row ? row.dataset.product + " " : "") + (el.id || el.getAttribute("aria-label") || el.textContent.trim().slice(0, 30) || el.tagName);
    const r = el.getBoundingClientRect();
    const c = getComputedStyle(el);
    const width = c.outlineStyle === "none" ? 0 : parseFloat(c.outlineWidth) || 0;
    // The ring is sized in the control's CSS pixels; the box is measured with the frame's zoom.
    const k = el.offsetHeight > 0 ? r.height / el.offsetHeight : 1;
    const reach = (width + Math.max(0, parseFloat(c.outlineOffset) || 0)) * k;
    const ring = { left: r.left - reach, top: r.top - reach, right: r.right + reach, bottom: r.bottom + reach };
    const problems = [];
    if (width <= 0 || !el.matches(":focus-visible")) problems.push("no focus ring");
    const bar = document.querySelector(".selection-bar.selecting");
    if (bar && !bar.contains(el)) {
      const top = bar.getBoundingClientRect().top;
      if (ring.bottom > top + 0.5) problems.push("the selection bar covers its lower " + (ring.bottom - top).toFixed(1) + " px with its ring");
    }
    if (!edges) return { name, problems };
    // A control taller than the window (the list at the smallest window and 125 %) cannot be in sight whole.
    if ((ring.top < -0.5 || ring.bottom > innerHeight + 0.5) && ring.bottom - ring.top <= innerHeight) problems.push("the ring runs out of the window");
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX === "visible" && s.overflowY === "visible") continue;
      const b = a.getBoundingClientRect();
      if (ring.left < b.left - 0.5 || ring.top < b.top - 0.5 || ring.right > b.right + 0.5 || ring.bottom > b.bottom + 0.5) {
        problems.push("its box and ring stick out of " + (a.id || a.className));
      }
    }
    return { name, problems };
  }, edges);
}

test("with a product ticked, Tab goes once round every control, each with its whole ring in sight and clear of the selection bar", async () => {
  // The last case narrows the window after the tick, so the bar wraps and grows with nothing redrawn; that width is
  // below the program's smallest window, and only the bar and the ring are checked there.
  for (const w of [...WINDOWS, { ...WINDOWS[1], narrowTo: 500 }]) {
    const name = named(w) + (w.narrowTo ? ", then " + w.narrowTo + " wide" : "");
    await withPage(browser, { state: scaled(fullState(), w.scale), viewport: { width: w.width, height: w.height } }, async (h) => {
      const stops = [];
      let ticked = null;
      let besideBar = 0;
      for (let i = 0; i < 200; i++) {
        await h.page.keyboard.press("Tab");
        await scrollsSettled(h.page);
        const at = await focusedView(h.page, !(w.narrowTo && ticked));
        if (stops.length > 0 && at.name === stops[0]) break;
        assert.deepEqual(at.problems, [], name + ", Tab " + (i + 1) + " to " + at.name);
        stops.push(at.name);
        if (await h.page.evaluate(() => document.querySelector(".selection-bar.selecting") !== null)) besideBar++;
        const box = await h.page.evaluate(() => document.activeElement.matches("[data-select]:not(:disabled)"));
        if (!ticked && box) {
          ticked = at.name;
          await h.page.keyboard.press("Space");
          assert.equal(await h.text("#selected-count"), "1 selected", name + ": Space ticked " + at.name);
          if (w.narrowTo) {
            const before = await h.page.evaluate(() => document.querySelector(".selection-bar").getBoundingClientRect().height);
            await h.page.setViewportSize({ width: w.narrowTo, height: w.height });
            await h.page.waitForFunction((b) => document.querySelector(".selection-bar").getBoundingClientRect().height > b + 20, before);
          }
        }
      }
      assert.equal(stops[0], "My account", name + ": the first stop");
      assert.equal(stops[stops.length - 1], "install-selected", name + ": the last stop before Tab came round");
      assert.ok(ticked && besideBar > 40, name + ": " + besideBar + " stops beside the bar, ticked " + ticked);
      // Every row from the ticked one on was passed through.
      const rows = await h.page.evaluate(() => [...document.querySelectorAll(".product-row")].map((r) => r.dataset.product));
      const passed = [...new Set(stops.filter((n) => /^\S+ /.test(n) && rows.includes(n.split(" ")[0])).map((n) => n.split(" ")[0]))];
      assert.deepEqual(passed.slice(passed.indexOf(ticked.split(" ")[0])), rows.slice(rows.indexOf(ticked.split(" ")[0])), name + ": rows Tab went through");
    });
  }
});

test("Shift+Tab from the first control goes round to the last, and Tab from there back to the first", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    await h.page.keyboard.press("Tab");
    assert.equal((await focusedView(h.page)).name, "My account");
    await h.page.keyboard.press("Shift+Tab");
    await scrollsSettled(h.page);
    const last = await focusedView(h.page);
    assert.deepEqual(last, { name: "View queue", problems: [] }, "Install selected is disabled with nothing ticked");
    await h.page.keyboard.press("Tab");
    await scrollsSettled(h.page);
    assert.deepEqual(await focusedView(h.page), { name: "My account", problems: [] });
  });
});

test("a 300-character name and category stay inside their row, and the row keeps its status and buttons", async () => {
  const s = withProduct(fullState(), "Qcrw", { name: WORD, category: WORD });
  for (const w of [WINDOWS[0], WINDOWS[3]]) {
    await withPage(browser, { state: scaled(s, w.scale), viewport: { width: w.width, height: w.height } }, async (h) => {
      const row = '[data-product="Qcrw"]';
      assert.deepEqual(await outside(h.page, row, ".product-info, .product-name, .product-meta, .status, .row-action, .row-more"), [], named(w));
      assert.deepEqual(await outside(h.page, row + " .product-info", ".product-name, .product-meta"), [], named(w) + ": text in its own box");
      const order = await h.page.evaluate((sel) => {
        const r = (q) => document.querySelector(sel + " " + q).getBoundingClientRect();
        return r(".product-info").right <= r(".status").left && r(".status").right <= r(".row-action").left;
      }, row);
      assert.ok(order, named(w) + ": name block, status and button side by side");
      assert.equal(await overflows(h.page, row + " .product-name > span, " + row + " .product-meta"), "", named(w) + ": the word is wrapped or cut");
      await h.page.evaluate((sel) => document.querySelector(sel).scrollIntoView({ block: "center" }), row);
      assert.ok((await boxOf(h.page, row + " .row-more")).hit, named(w) + ": the row's ··· stays visible");
    });
  }
});

test("a 60-character display name stays inside the account card and the avatar keeps its circle", async () => {
  // The display name field's limit, in one unbroken word.
  const name = WORD.slice(0, 60);
  for (const w of WINDOWS) {
    await withPage(browser, { state: scaled(fullState({ profile: { name, email: "" } }), w.scale), viewport: { width: w.width, height: w.height } }, async (h) => {
      await h.page.click('header [data-nav="account"]');
      assert.deepEqual(await outside(h.page, "#account-form", ".account-intro, .account-intro strong, .avatar"), [], named(w));
      assert.ok((await boxOf(h.page, "#account-form")).right <= w.width, named(w) + ": the card ends inside the window");
      // Wrapped, or cut with an ellipsis: either way no text runs past the name's own box.
      const fits = await h.page.evaluate(() => {
        const el = document.querySelector(".account-intro strong");
        const c = getComputedStyle(el);
        return el.scrollWidth <= el.clientWidth + 1 || (c.textOverflow === "ellipsis" && c.overflowX !== "visible");
      });
      assert.ok(fits, named(w) + ": the name is wrapped or ends in an ellipsis");
      const zoom = Number(w.scale) / 100;
      const avatar = await h.page.evaluate(() => {
        const el = document.querySelector(".avatar");
        const r = el.getBoundingClientRect();
        return { width: r.width, height: r.height, radius: getComputedStyle(el).borderRadius };
      });
      assert.ok(Math.abs(avatar.width - 64 * zoom) < 0.5 && Math.abs(avatar.height - 64 * zoom) < 0.5 && avatar.radius === "50%",
        named(w) + ": avatar " + JSON.stringify(avatar));
    });
  }
});

test("a 300-character job name or message keeps every card's buttons in view", async () => {
  const s = fullState({
    queue: [
      job("Qcrw", "downloading", { id: "long-name", name: WORD, progress: 20 }),
      job("Qs71", "failed", { id: "long-message", message: WORD }),
      job("Qt66", "paused", { id: "plain" }),
    ],
  });
  for (const w of [WINDOWS[0], WINDOWS[3]]) {
    await withPage(browser, { state: scaled(s, w.scale), viewport: { width: w.width, height: w.height } }, async (h) => {
      await h.page.click('nav [data-nav="downloads"]');
      assert.equal(await overflows(h.page, "#queue-list"), "", named(w) + ": the queue does not widen");
      for (const id of ["long-name", "long-message", "plain"]) {
        const card = `[data-job-card="${id}"]`;
        assert.deepEqual(await outside(h.page, card, ".job-title, .job-detail, .job-actions button"), [], named(w) + ": " + id);
        assert.deepEqual(await outside(h.page, "#queue-list", card, true), [], named(w) + ": " + id + " as wide as the list");
        const buttons = await h.page.evaluate((sel) => [...document.querySelectorAll(sel + " .job-actions button")].map((b) => b.getBoundingClientRect().right), card);
        assert.ok(buttons.length > 0 && buttons.every((r) => r <= w.width), named(w) + ": " + id + " buttons in the window");
      }
      assert.equal(await overflows(h.page, ".job-title, .job-detail"), "", named(w) + ": the word is wrapped");
    });
  }
});

test("a 300-character product name leaves the details dialog's close button in view", async () => {
  const s = withProduct(fullState(), "Qs71", { name: WORD, category: WORD });
  for (const w of [WINDOWS[0], WINDOWS[3]]) {
    await withPage(browser, { state: scaled(s, w.scale), viewport: { width: w.width, height: w.height } }, async (h) => {
      await h.page.evaluate(() => document.querySelector('[data-product="Qs71"] .product-name').click());
      await h.page.waitForFunction(() => document.getElementById("modal").open);
      assert.deepEqual(await outside(h.page, "#modal", ".modal-header h2, .modal-header .icon, .detail-head h3, .modal-footer button"), [], named(w));
      const close = await boxOf(h.page, '#modal .modal-header [aria-label="Close dialog"]');
      assert.ok(close.hit && close.right <= w.width && close.bottom <= w.height, named(w) + ": the close button is visible " + JSON.stringify(close));
      const title = await boxOf(h.page, "#modal-title");
      assert.ok(title.right <= close.left, named(w) + ": the title ends before the close button");
      assert.equal(await overflows(h.page, "#modal-title, #modal .modal-body"), "", named(w) + ": nothing scrolls sideways");
    });
  }
});

test("a 300-character notice and banner text stay inside the window and the frame", async () => {
  const s = fullState({ catalog: { ...state().catalog, notice: WORD, app: { version: "1.1.0", newer: true } } });
  for (const w of [WINDOWS[0], WINDOWS[3]]) {
    await withPage(browser, { state: scaled(s, w.scale), viewport: { width: w.width, height: w.height } }, async (h) => {
      await h.emit("kxToast", { message: WORD, bad: true });
      const t = await boxOf(h.page, "#toast");
      assert.ok(t.left >= 0 && t.right <= w.width && t.bottom <= w.height, named(w) + ": notice " + JSON.stringify(t));
      assert.equal(await overflows(h.page, "#toast"), "", named(w) + ": the notice's word is wrapped");
      assert.deepEqual(await outside(h.page, ".app", "#banner, #banner span, #banner button"), [], named(w) + ": banner inside the frame");
      assert.equal(await overflows(h.page, "#banner"), "", named(w) + ": the banner's word is wrapped");
    });
  }
});

test("at the narrowest window every row's ··· fits and Clear finished stays on one line", async () => {
  for (const w of [WINDOWS[2], WINDOWS[3]]) {
    await withPage(browser, { state: scaled(fullState(), w.scale), viewport: { width: w.width, height: w.height } }, async (h) => {
      const rows = await h.page.evaluate(() => [...document.querySelectorAll(".product-row")].map((row) => row.dataset.product));
      for (const code of rows) {
        const row = `[data-product="${code}"]`;
        assert.deepEqual(await outside(h.page, row, ".row-more"), [], named(w) + ": " + code);
      }
      // The list clips what sticks out of it (its scroll bar included): the first row's button must be hit at its centre.
      assert.ok((await boxOf(h.page, ".product-row .row-more")).hit, named(w) + ": the ··· is not cut by the list");
      assert.equal(await overflows(h.page, ".product-row"), "", named(w) + ": no row is wider than its box");

      await h.page.click('nav [data-nav="downloads"]');
      const lines = await h.page.evaluate(() => {
        const range = document.createRange();
        range.selectNodeContents(document.querySelector('[data-action="clear-completed"]'));
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      });
      assert.equal(lines, 1, named(w) + ": Clear finished lines");
    });
  }
});

test("the scale menu draws its own field: no platform look, the field colours and an arrow", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    const look = (sel) => h.page.evaluate((q) => {
      const c = getComputedStyle(document.querySelector(q));
      return {
        appearance: c.appearance,
        background: c.backgroundColor,
        border: [c.borderTopWidth, c.borderTopStyle, c.borderTopColor, c.borderBottomColor, c.borderRadius].join(" "),
        color: c.color,
        arrow: /^url\("data:image\/svg\+xml/.test(c.backgroundImage) && c.backgroundRepeat === "no-repeat",
        room: parseFloat(c.paddingRight) >= 26,
      };
    }, sel);
    const expected = {
      appearance: "none",
      background: "rgb(255, 253, 250)",
      border: "1px solid rgb(215, 200, 179) rgb(215, 200, 179) 8px",
      color: "rgb(48, 43, 37)",
      arrow: true,
      room: true,
    };
    await h.page.click('header [data-nav="settings"]');
    assert.deepEqual(await look('#settings-form select[name="scale"]'), expected, "settings screen");
    await h.page.click('nav [data-nav="products"]');
    await h.page.click('button[data-action="installation-settings"]');
    assert.deepEqual(await look('#modal select[name="scale"]'), expected, "installation settings dialog");
    // The arrow is a picture from the style sheet: the page's policy must let it load.
    await h.page.keyboard.press("Escape");
    await h.page.click('header [data-nav="settings"]');
    await h.page.screenshot({ path: path.join(shotDir(), "settings-1500x1000.png") });
  });
});
