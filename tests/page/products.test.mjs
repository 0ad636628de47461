// Products screen: statuses and row actions, search, filters, selection, scrolling, and its look.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { launch, withPage, readRows, shotDir } from "./harness.mjs";
import { fullState, state, job, product, PRODUCTS } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const count = (h) => h.text("#result-count");
const codes = async (h) => (await readRows(h.page)).map((r) => r.code);

// Types a new query and waits for the redraw that the search timer brings.
async function search(h, query) {
  await h.page.evaluate(() => { document.getElementById("screen").firstElementChild.drawnBefore = true; });
  await h.page.fill("#product-search", query);
  await h.page.waitForFunction(() => !document.getElementById("screen").firstElementChild.drawnBefore);
}

test("status, kind and row action follow the product and its running job", async () => {
  const cases = [
    // name, product fields, job status or null, then what the row shows
    { name: "ready", over: {}, job: null, status: "Ready to install", kind: "ready", action: "install", label: "Install", primary: true, box: true, more: "details" },
    { name: "coming soon", over: { available: false, latest: "" }, job: null, status: "Download coming soon", kind: "ready", action: "soon", label: "Coming soon", disabled: true, box: false, more: "details" },
    { name: "installed", over: { installed: true, installedVersion: "1.2.0" }, job: null, status: "Installed · 1.2.0", kind: "installed", action: "manage", label: "Manage", box: false, more: "manage" },
    { name: "installed, no version", over: { installed: true, installedVersion: "" }, job: null, status: "Installed", kind: "installed", action: "manage", label: "Manage", box: false, more: "manage" },
    { name: "installed, not published", over: { installed: true, installedVersion: "1.0.0", available: false }, job: null, status: "Installed · 1.0.0", kind: "installed", action: "manage", label: "Manage", box: false, more: "manage" },
    { name: "update", over: { installed: true, installedVersion: "1.1.0", update: true }, job: null, status: "Update available", kind: "update", action: "update", label: "Update", primary: true, box: true, more: "manage" },
    { name: "queued", over: {}, job: "queued", status: "Queued", kind: "update", action: "queue", label: "View queue", box: false, more: "details" },
    { name: "downloading", over: {}, job: "downloading", status: "Downloading…", kind: "update", action: "queue", label: "View queue", box: false, more: "details" },
    { name: "installing an update", over: { installed: true, installedVersion: "1.1.0", update: true }, job: "installing", status: "Installing…", kind: "update", action: "queue", label: "View queue", box: false, more: "manage" },
    { name: "paused", over: {}, job: "paused", status: "Paused", kind: "update", action: "queue", label: "View queue", box: false, more: "details" },
    { name: "finished job", over: {}, job: "completed", status: "Ready to install", kind: "ready", action: "install", label: "Install", primary: true, box: true, more: "details" },
    { name: "failed job", over: {}, job: "failed", status: "Ready to install", kind: "ready", action: "install", label: "Install", primary: true, box: true, more: "details" },
  ];
  const picked = PRODUCTS.slice(0, cases.length);
  const products = picked.map((p, i) => product(p.code, p.name, p.category, cases[i].over));
  const queue = picked.flatMap((p, i) => (cases[i].job ? [job(p.code, cases[i].job)] : []));
  await withPage(browser, { state: state({ products, queue }) }, async (h) => {
    const rows = await readRows(h.page);
    cases.forEach((c, i) => {
      const r = rows[i];
      assert.deepEqual(
        [r.status, r.kind, r.action, r.label, r.primary, r.disabled, !r.boxDisabled, r.more],
        [c.status, c.kind, c.action, c.label, !!c.primary, !!c.disabled, c.box, c.more],
        c.name
      );
    });
  });
});

test("search is trimmed, ignores case and runs over name and category as one text", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    await search(h, "  Q-MERRIN  ");
    assert.deepEqual(await codes(h), ["QMer"]);
    assert.equal(await count(h), "1 of 18 products");
    await search(h, "channel analog");
    assert.deepEqual(await codes(h), ["QMer"], "end of the name joined to the start of the category");
    await search(h, "TAPE");
    assert.deepEqual(await codes(h), ["Qk90", "Qm27"]);
    await search(h, "metering");
    assert.deepEqual(await codes(h), ["Qp35", "Qw19"]);
    await search(h, "");
    assert.equal(await count(h), "18 of 18 products");
  });
});

test("typing redraws once, 100 ms after the last key, and keeps the focus and caret in the field", async () => {
  await withPage(browser, { state: fullState(), clock: true }, async (h) => {
    await h.page.evaluate(() => {
      window.__draws = 0;
      new MutationObserver(() => window.__draws++).observe(document.getElementById("screen"), { childList: true });
    });
    const draws = () => h.page.evaluate(() => window.__draws);
    await h.page.click("#product-search");
    for (const key of "gavel") {
      await h.page.keyboard.type(key);
      await h.page.clock.runFor(60);
    }
    assert.equal(await draws(), 0);
    await h.page.clock.runFor(39);
    assert.equal(await draws(), 0);
    await h.page.clock.runFor(1);
    assert.equal(await draws(), 1);
    assert.deepEqual(await codes(h), ["GvSg", "GvMk"]);
    await h.page.keyboard.press("ArrowLeft");
    await h.page.keyboard.press("ArrowLeft");
    await h.page.keyboard.type("x");
    await h.page.clock.runFor(100);
    const field = await h.page.evaluate(() => {
      const f = document.getElementById("product-search");
      return { value: f.value, focused: document.activeElement === f, caret: f.selectionStart };
    });
    assert.deepEqual(field, { value: "gavxel", focused: true, caret: 4 });
  });
});

test("a push that redraws the list while the user types keeps the field's focus and caret", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    await search(h, "q-");
    await h.page.keyboard.press("ArrowLeft");
    await h.emit("kxState", fullState({ queue: [job("Qt66", "queued")] }));
    assert.equal((await readRows(h.page)).find((r) => r.code === "Qt66").status, "Queued");
    const field = await h.page.evaluate(() => {
      const f = document.getElementById("product-search");
      return { focused: document.activeElement === f, caret: f.selectionStart };
    });
    assert.deepEqual(field, { focused: true, caret: 1 });
  });
});

test("a search value holding markup stays in the field as typed", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    const q = '"><b id="x">q</b>';
    await search(h, q);
    assert.equal(await h.page.evaluate(() => document.getElementById("product-search").value), q);
    assert.equal(await h.page.evaluate(() => document.querySelectorAll("#screen b").length), 0);
    assert.match(await h.text(".empty"), /No matching products/);
  });
});

test("filters, the empty list and Clear search", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    const active = () => h.page.evaluate(() => [...document.querySelectorAll(".filters .active")].map((b) => b.textContent));
    assert.deepEqual(await active(), ["All"]);
    await h.page.click('[data-filter="installed"]');
    assert.deepEqual(await codes(h), ["QMer", "QOsm", "GvSg"]);
    assert.equal(await count(h), "3 of 18 products");
    await h.page.click('[data-filter="updates"]');
    assert.deepEqual(await codes(h), ["QOsm"]);
    assert.deepEqual(await active(), ["Updates"]);
    await search(h, "merrin");
    assert.equal(await count(h), "0 of 18 products");
    assert.match(await h.text("#product-list"), /No matching products\s+Try another name or category\./);
    await h.page.click('[data-action="clear-search"]');
    assert.equal(await count(h), "18 of 18 products");
    assert.deepEqual(await active(), ["All"]);
    assert.equal(await h.page.inputValue("#product-search"), "");
  });
});

test("with no update to show, the Updates filter lists nothing", async () => {
  const s = fullState();
  s.products = s.products.map((p) => ({ ...p, update: false }));
  await withPage(browser, { state: s }, async (h) => {
    await h.page.click('[data-filter="updates"]');
    assert.equal(await h.page.locator(".empty h3").innerText(), "No matching products");
    await h.page.getByRole("button", { name: "Clear search" }).click();
    assert.equal((await readRows(h.page)).length, 18);
  });
});

async function selection(h) {
  return h.page.evaluate(() => {
    const all = document.getElementById("select-all");
    return {
      all: all.checked ? "ticked" : all.indeterminate ? "partly" : "empty",
      allDisabled: all.disabled,
      count: document.getElementById("selected-count").textContent,
      installDisabled: document.getElementById("install-selected").disabled,
    };
  });
}

test("ticking rows drives the select-all box and the selection bar", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    assert.deepEqual(await selection(h), { all: "empty", allDisabled: false, count: "0 selected", installDisabled: true });
    await search(h, "tape");
    await h.page.check('[data-select="Qk90"]');
    assert.deepEqual(await selection(h), { all: "partly", allDisabled: false, count: "1 selected", installDisabled: false });
    await h.page.check('[data-select="Qm27"]');
    assert.equal((await selection(h)).all, "ticked");
    await h.page.uncheck('[data-select="Qk90"]');
    assert.deepEqual(await selection(h), { all: "partly", allDisabled: false, count: "1 selected", installDisabled: false });
    assert.deepEqual((await readRows(h.page)).map((r) => [r.code, r.ticked, r.selected]), [["Qk90", false, false], ["Qm27", true, true]]);

    await h.page.check("#select-all");
    await search(h, "");
    const ticked = (await readRows(h.page)).filter((r) => r.ticked).map((r) => r.code);
    assert.deepEqual(ticked, ["Qk90", "Qm27"], "select-all acts on the listed rows only");
    assert.deepEqual(await selection(h), { all: "partly", allDisabled: false, count: "2 selected", installDisabled: false });

    await h.page.check("#select-all");
    const eligible = (await readRows(h.page)).filter((r) => !r.boxDisabled).map((r) => r.code);
    assert.equal((await selection(h)).count, eligible.length + " selected");
    assert.ok(!eligible.includes("QMer") && !eligible.includes("QBrn") && eligible.includes("QOsm"));
    await h.page.uncheck("#select-all");
    assert.deepEqual(await selection(h), { all: "empty", allDisabled: false, count: "0 selected", installDisabled: true });
  });
});

test("a ticked product whose job starts keeps its tick but stops counting", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    await h.page.check('[data-select="Qcrw"]');
    await h.page.check('[data-select="Qs71"]');
    await h.emit("kxState", fullState({ queue: [job("Qcrw", "downloading")] }));
    const row = (await readRows(h.page)).find((r) => r.code === "Qcrw");
    assert.deepEqual([row.ticked, row.selected, row.boxDisabled], [true, true, true]);
    assert.equal((await selection(h)).count, "1 selected");
    await h.emit("kxState", fullState({ queue: [job("Qcrw", "failed")] }));
    assert.equal((await selection(h)).count, "2 selected", "selectable again once the job has ended");
  });
});

test("with everything installed and current, nothing can be selected", async () => {
  const s = fullState();
  s.products = s.products.map((p) => ({ ...p, installed: true, installedVersion: "1.2.0", update: false }));
  await withPage(browser, { state: s }, async (h) => {
    assert.deepEqual(await selection(h), { all: "empty", allDisabled: true, count: "0 selected", installDisabled: true });
  });
});

test("the list keeps its scroll position after an action and starts at the top after a search", async () => {
  const s = fullState({ catalog: { ...state().catalog, app: { version: "1.1.0", newer: true } } });
  await withPage(browser, { state: s }, async (h) => {
    const top = () => h.page.evaluate(() => document.getElementById("product-list").scrollTop);
    const scrollTo = (y) => h.page.evaluate((v) => document.getElementById("product-list").scrollTo({ top: v, behavior: "instant" }), y);
    await scrollTo(600);
    await h.page.getByRole("button", { name: "Update the app" }).click();
    await h.settle();
    assert.equal(await top(), 600, "after an action");
    await h.page.check('[data-select="Qd87"]');
    assert.equal(await top(), 600, "after ticking a row");
    await h.emit("kxState", fullState({ queue: [job("Qt66", "queued")] }));
    assert.equal(await top(), 600, "after a push");
    await search(h, "q-");
    assert.equal(await top(), 0, "after a search");
  });
});

test("the scroll buttons move the list to its ends", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    const at = () => h.page.evaluate(() => {
      const l = document.getElementById("product-list");
      return l.scrollTop === 0 ? "top" : Math.abs(l.scrollTop + l.clientHeight - l.scrollHeight) <= 1 ? "bottom" : "between";
    });
    await h.page.click('[data-action="scroll-bottom"]');
    await h.page.waitForFunction(() => {
      const l = document.getElementById("product-list");
      return Math.abs(l.scrollTop + l.clientHeight - l.scrollHeight) <= 1;
    });
    assert.equal(await at(), "bottom");
    await h.page.click('[data-action="scroll-top"]');
    await h.page.waitForFunction(() => document.getElementById("product-list").scrollTop === 0);
    assert.equal(await at(), "top");
  });
});

test("a row's View queue goes to the downloads screen", async () => {
  await withPage(browser, { state: fullState({ queue: [job("Qcrw", "queued")] }) }, async (h) => {
    await h.page.click('[data-product="Qcrw"] .row-action');
    assert.equal(await h.page.getAttribute("#queue-nav", "aria-current"), "page");
    assert.equal(await h.text("#queue-nav"), "Downloads (1)");
  });
});

test("all pictures load, and the screen at 1500 x 1000 is saved for a look", async () => {
  await withPage(browser, { state: fullState({ queue: [job("Qt66", "downloading", { progress: 35 })] }), viewport: { width: 1500, height: 1000 } }, async (h) => {
    await h.page.check('[data-select="Qcrw"]');
    await h.page.waitForFunction(() => [...document.images].every((i) => i.complete));
    const broken = await h.page.evaluate(() => [...document.images].filter((i) => i.naturalWidth === 0).map((i) => i.src));
    assert.deepEqual(broken, []);
    assert.equal(await h.page.evaluate(() => document.images.length), 18);
    const file = path.join(shotDir(), "products-1500x1000.png");
    await h.page.screenshot({ path: file });
  });
});

// Presses Tab until the focus is on the element matching selector; fails after max presses.
async function tabTo(page, selector, max = 100) {
  for (let i = 0; i < max; i++) {
    await page.keyboard.press("Tab");
    if (await page.evaluate((sel) => document.activeElement.matches(sel), selector)) return;
  }
  assert.fail("Tab never reached " + selector);
}

const focusedControl = (h) => h.page.evaluate(() => {
  const el = document.activeElement;
  return el === document.body ? "body" : el.id ? "#" + el.id : ["data-filter", "data-select", "data-action", "data-nav", "data-id"]
    .filter((a) => el.hasAttribute(a)).map((a) => a + "=" + el.getAttribute(a)).join(" ");
});

test("with the keyboard alone, a filter, a row's box and select all keep the focus through the redraw", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    const steps = [
      // how to get there, key, then where the focus is, what the screen shows, and where the next Tab goes
      { reach: '[data-filter="installed"]', key: "Enter", at: "data-filter=installed", shows: () => count(h), value: "3 of 18 products", next: "data-filter=updates" },
      { back: 2, key: "Space", at: "data-filter=all", shows: () => count(h), value: "18 of 18 products", next: "data-filter=installed" },
      { reach: '[data-select="Qcrw"]', key: "Space", at: "data-select=Qcrw", shows: () => h.text("#selected-count"), value: "1 selected", next: "data-action=details data-id=Qcrw" },
      { reach: "#select-all", key: "Space", at: "#select-all", shows: () => h.text("#selected-count"), value: "15 selected", next: "data-nav=downloads" },
    ];
    for (const s of steps) {
      if (s.back) {
        for (let i = 0; i < s.back; i++) await h.page.keyboard.press("Shift+Tab");
        assert.equal(await focusedControl(h), s.at, "Shift+Tab back to " + s.at);
      } else {
        await tabTo(h.page, s.reach);
      }
      await h.page.keyboard.press(s.key);
      assert.equal(await s.shows(), s.value, s.at + ": the key acted");
      assert.equal(await focusedControl(h), s.at, s.at + ": focus after the redraw");
      await h.page.keyboard.press("Tab");
      assert.equal(await focusedControl(h), s.next, s.at + ": the next Tab goes on from there");
    }
  });
});

test("a push that turns the focused Install into View queue leaves the focus on the row's button", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    await tabTo(h.page, '[data-product="Qcrw"] .row-action');
    await h.emit("kxState", fullState({ queue: [job("Qcrw", "queued")] }));
    assert.equal((await readRows(h.page)).find((r) => r.code === "Qcrw").label, "View queue");
    assert.equal(await focusedControl(h), "data-action=queue data-id=Qcrw");
    await h.page.keyboard.press("Enter");
    assert.equal(await h.page.getAttribute("#queue-nav", "aria-current"), "page", "Enter acts on the new button");
  });
});
