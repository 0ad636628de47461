// Page script core: host bridge, preview, redraw rules, notices, banner, zoom, escaping.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, openPage, withPage, readRows } from "./harness.mjs";
import { fullState, firstRunState, state, job, withProduct } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const PREVIEW_NOTICE = "Preview only: open the Tavimere Corvanta app.";

function toastInfo(page) {
  return page.evaluate(() => {
    const t = document.getElementById("toast");
    return { text: t.textContent, bad: t.classList.contains("bad"), hidden: t.classList.contains("hidden") };
  });
}

for (const [name, options] of [
  ["no host object", { host: false }],
  ["a host that registered no kx", { functions: ["other"], state: fullState() }],
]) {
  test("preview rows and footer with " + name, async () => {
    await withPage(browser, options, async (h) => {
      const rows = await readRows(h.page);
      assert.deepEqual(rows.map((r) => [r.code, r.status, r.kind, r.label]), [
        ["QMer", "Installed · 1.0.0", "installed", "Manage"],
        ["Qcrw", "Ready to install", "ready", "Install"],
        ["Qs71", "Ready to install", "ready", "Install"],
        ["QBrn", "Download coming soon", "ready", "Coming soon"],
      ]);
      assert.equal(await h.text("#foot-version"), "Corvanta preview");
      assert.equal(await h.text("#result-count"), "4 of 4 products");
      assert.deepEqual(await h.calls(), [], "nothing may reach a host without kx");
    });
  });
}

test("an action in the preview answers with the preview notice, marked bad", async () => {
  await withPage(browser, { host: false }, async (h) => {
    await h.page.click('[data-nav="settings"]');
    await h.page.getByRole("button", { name: "Check for updates" }).click();
    assert.deepEqual(await toastInfo(h.page), { text: PREVIEW_NOTICE, bad: true, hidden: false });
  });
});

test("calls are numbered from 1 and each completion resolves only its own call", async () => {
  const s = fullState({ catalog: { ...state().catalog, app: { version: "1.1.0", newer: true } } });
  await withPage(browser, { state: s, hold: ["updateApp"] }, async (h) => {
    const update = h.page.getByRole("button", { name: "Update the app" });
    await update.click();
    await update.click();
    const calls = await h.calls();
    assert.deepEqual(calls.map((c) => [c.resultId, c.action, c.name]), [[1, "state", "kx"], [2, "updateApp", "kx"], [3, "updateApp", "kx"]]);
    assert.deepEqual(calls[1].args, {});

    await h.complete(99, { ok: false, message: "never issued" });
    await h.settle();
    assert.equal((await toastInfo(h.page)).hidden, true, "an id nobody waits for is ignored");

    await h.complete(3, { ok: true, message: "third" });
    await h.settle();
    assert.equal((await toastInfo(h.page)).text, "third");
    await h.complete(3, { ok: false, message: "third again" });
    await h.complete(2, { ok: false, message: "second" });
    await h.settle();
    assert.deepEqual(await toastInfo(h.page), { text: "second", bad: true, hidden: false }, "a resolved id is not resolved again");
  });
});

test("an empty answer counts as no message and no state", async () => {
  await withPage(browser, { state: fullState(), replies: { updateApp: null } }, async (h) => {
    await h.emit("kxState", fullState({ catalog: { ...state().catalog, app: { version: "2.0.0", newer: true } } }));
    await h.page.getByRole("button", { name: "Update the app" }).click();
    await h.settle();
    assert.equal((await toastInfo(h.page)).hidden, true);
    assert.equal((await readRows(h.page)).length, 18);
    assert.equal((await h.page.evaluate(() => window.TavimereCorvanta.getState())).catalog.app.version, "2.0.0");
  });
});

test("interface scale sets the frame's zoom, limited to 0.8 to 1.25", async () => {
  const cases = [["125", "1.25"], ["90", "0.9"], ["200", "1.25"], ["50", "0.8"], ["", "1"], ["large", "1"], [110, "1.1"], [null, "1"], ["0", "1"]];
  await withPage(browser, { state: fullState() }, async (h) => {
    for (const [scale, zoom] of cases) {
      await h.emit("kxState", fullState({ settings: { ...state().settings, scale } }));
      await h.page.evaluate(() => window.TavimereCorvanta.navigate("products"));
      assert.equal(await h.page.evaluate(() => document.querySelector(".app").style.zoom), zoom, "scale " + JSON.stringify(scale));
    }
  });
});

test("notices: bad always shown, others only with notifications on, 5200 ms, one at a time", async () => {
  const off = fullState({ settings: { ...state().settings, notifications: false } });
  await withPage(browser, { state: off, clock: true }, async (h) => {
    await h.emit("kxToast", { message: "Q-Merrin Channel: install complete.", bad: false });
    assert.equal((await toastInfo(h.page)).hidden, true, "plain notice with notifications off");
    await h.emit("kxToast", { message: "Q-Merrin Channel: download failed", bad: true });
    assert.deepEqual(await toastInfo(h.page), { text: "Q-Merrin Channel: download failed", bad: true, hidden: false });

    const missing = fullState({ settings: { scale: "100" } });
    await h.emit("kxState", missing);
    await h.page.clock.runFor(3000);
    await h.emit("kxToast", { message: "second", bad: false });
    assert.deepEqual(await toastInfo(h.page), { text: "second", bad: false, hidden: false }, "a missing setting counts as on");
    await h.page.clock.runFor(5199);
    assert.equal((await toastInfo(h.page)).hidden, false, "the second notice gets its own full 5200 ms");
    await h.page.clock.runFor(1);
    assert.equal((await toastInfo(h.page)).hidden, true);
  });
});

test("state values holding markup are shown literally", async () => {
  const evil = '<img src="x" id="injected"><b>bold</b> & "quotes" \'apos\'';
  let s = withProduct(fullState(), "Qcrw", { name: evil, category: "<i>cat</i>" });
  s = { ...s, catalog: { ...s.catalog, notice: "<b>notice</b>", app: { version: "<u>9</u>", newer: true } } };
  await withPage(browser, { state: s }, async (h) => {
    const row = (await readRows(h.page)).find((r) => r.code === "Qcrw");
    assert.equal(row.name, evil);
    assert.equal(row.category, "<i>cat</i>");
    const banner = await h.page.evaluate(() => [...document.querySelectorAll("#banner > *")].map((e) => e.textContent));
    assert.deepEqual(banner, ["Corvanta <u>9</u> is available.", "Update the app", "·", "<b>notice</b>"]);
    const created = await h.page.evaluate(() => ({
      injected: !!document.getElementById("injected"),
      tags: document.querySelectorAll("#screen b, #screen i, #screen u, #banner b, #banner u").length,
      alt: document.querySelector('[data-product="Qcrw"] img').alt,
      label: document.querySelector('[data-select="Qcrw"]').getAttribute("aria-label"),
    }));
    assert.deepEqual(created, { injected: false, tags: 0, alt: evil + " faceplate", label: "Select " + evil });

    await h.emit("kxToast", { message: "<b>toast</b>", bad: true });
    assert.equal(await h.page.evaluate(() => document.getElementById("toast").textContent), "<b>toast</b>");
    assert.equal(await h.page.evaluate(() => document.querySelectorAll("#toast *").length), 0);
  });
});

test("a push with changed products redraws the products screen even when the queue is unchanged", async () => {
  const published = fullState({ catalog: { ...state().catalog, app: { version: "1.1.0", newer: true } } });
  await withPage(browser, { state: firstRunState() }, async (h) => {
    assert.ok((await readRows(h.page)).every((r) => r.status === "Download coming soon"));
    assert.equal(await h.page.locator("#banner").isHidden(), true);
    await h.emit("kxState", published);
    const rows = await readRows(h.page);
    assert.equal(rows.find((r) => r.code === "Qcrw").status, "Ready to install");
    assert.match(await h.text("#banner"), /Corvanta 1\.1\.0 is available\./);
  });
});

test("a push redraws only what is needed while a dialog is open", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    await h.page.evaluate(() => document.getElementById("modal").showModal());
    const queued = fullState({
      queue: [job("Qcrw", "queued"), job("Qs71", "completed")],
      catalog: { ...state().catalog, notice: "Maintenance tonight" },
    });
    await h.emit("kxState", queued);
    assert.equal(await h.text("#queue-nav"), "Downloads (1)");
    assert.equal(await h.text("#banner"), "Maintenance tonight", "the banner follows every push");
    assert.equal((await readRows(h.page)).find((r) => r.code === "Qcrw").status, "Ready to install", "the list waits for the next redraw");
    await h.page.evaluate(() => document.getElementById("modal").close());
    await h.page.evaluate(() => window.TavimereCorvanta.navigate("products"));
    assert.equal((await readRows(h.page)).find((r) => r.code === "Qcrw").status, "Queued");
  });
});

// Cancel and Escape close the dialog in two ways: through the page's own handler, and through the platform.
for (const [how, close] of [
  ["Cancel", (h) => h.page.click('#modal .modal-footer button:text-is("Cancel")')],
  ["Escape", (h) => h.page.keyboard.press("Escape")],
]) {
  test("a state pushed behind a dialog is drawn when the dialog closes with " + how, async () => {
    await withPage(browser, { state: firstRunState() }, async (h) => {
      await h.page.click('button[data-action="installation-settings"]');
      await h.page.waitForFunction(() => document.activeElement.closest("#modal"));
      await h.emit("kxState", fullState());
      const status = async (code) => (await readRows(h.page)).find((r) => r.code === code).status;
      assert.equal(await status("QMer"), "Download coming soon", how + ": the list waits while the dialog is open");
      // The page's own close listener was registered first, so it has run once this one has.
      await h.page.evaluate(() => {
        window.__closed = new Promise((resolve) => document.getElementById("modal").addEventListener("close", resolve, { once: true }));
      });
      await close(h);
      await h.page.evaluate(() => window.__closed);
      assert.deepEqual([await status("QMer"), await status("Qcrw")], ["Installed · 1.2.0", "Ready to install"], how);
      assert.equal(await h.page.evaluate(() => document.activeElement.getAttribute("data-action")), "installation-settings",
        how + ": the focus is back on the redrawn opener");
      await h.emit("kxState", fullState());
      assert.equal(await status("QMer"), "Installed · 1.2.0", how + ": a later identical push keeps it");
    });
  });
}

test("null products are skipped in the start-up state and in pushes", async () => {
  const withNulls = (s) => ({ ...s, products: [null, ...s.products.slice(0, 9), null, ...s.products.slice(9)] });
  await withPage(browser, { state: withNulls(fullState()) }, async (h) => {
    assert.equal((await readRows(h.page)).length, 18);
    assert.equal(await h.text("#result-count"), "18 of 18 products");
    await h.emit("kxState", withNulls(fullState({ queue: [job("Qcrw", "queued")] })));
    assert.equal((await readRows(h.page)).find((r) => r.code === "Qcrw").status, "Queued", "a push with nulls is drawn");
    await h.emit("kxState", state({ version: "9.9.9", products: [null, null] }));
    await h.page.evaluate(() => window.TavimereCorvanta.navigate("products"));
    assert.equal((await readRows(h.page)).length, 18, "only nulls count as no products: nothing is drawn");
    // h.close() fails the test on any script error the nulls caused.
  });
});

test("a notice without a message shows nothing", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    for (const payload of [{ bad: true }, { message: "", bad: false }, { message: null, bad: true }, { message: "   ", bad: true }, null]) {
      await h.emit("kxToast", payload);
      assert.equal((await toastInfo(h.page)).hidden, true, JSON.stringify(payload));
    }
    await h.emit("kxToast", { message: "Q-Merrin Channel: install complete.", bad: false });
    await h.emit("kxToast", { message: "", bad: true });
    assert.deepEqual(await toastInfo(h.page), { text: "Q-Merrin Channel: install complete.", bad: false, hidden: false }, "an empty notice leaves the shown one alone");
  });
});

test("a push with a new job status redraws the list and the Downloads count", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    assert.equal(await h.text("#queue-nav"), "Downloads");
    await h.emit("kxState", fullState({ queue: [job("Qcrw", "downloading", { progress: 40 }), job("Qt66", "paused")] }));
    assert.equal(await h.text("#queue-nav"), "Downloads (2)");
    const rows = await readRows(h.page);
    assert.deepEqual([rows[1].status, rows.find((r) => r.code === "Qt66").status], ["Downloading…", "Paused"]);
  });
});

test("a push with no products changes nothing on the page", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    await h.emit("kxState", state({ version: "9.9.9", products: [] }));
    await h.page.evaluate(() => window.TavimereCorvanta.navigate("products"));
    assert.equal((await readRows(h.page)).length, 18);
    assert.equal(await h.text("#foot-version"), "Corvanta 1.0.0");
  });
});

test("navigation marks the current entry and the global object hands out copies", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    const current = () => h.page.evaluate(() => [...document.querySelectorAll("[aria-current=page]")].map((e) => e.dataset.nav));
    assert.deepEqual(await current(), ["products"]);
    await h.page.click("#queue-nav");
    assert.deepEqual(await current(), ["downloads"]);
    await h.page.click('header [data-nav="account"]');
    assert.deepEqual(await current(), [], "header buttons are never marked");
    const same = await h.page.evaluate(() => {
      const a = window.TavimereCorvanta.getState();
      a.products.length = 0;
      return window.TavimereCorvanta.getState().products.length;
    });
    assert.equal(same, 18);
  });
});

test("every screen draws with a formats setting that is not an array", async () => {
  for (const formats of [null, "VST3", { VST3: true }, 3]) {
    const s = fullState({ settings: { ...state().settings, formats } });
    await withPage(browser, { state: s }, async (h) => {
      for (const page of ["products", "downloads", "help", "account", "settings"]) {
        await h.page.evaluate((p) => window.TavimereCorvanta.navigate(p), page);
        assert.ok(await h.page.evaluate(() => document.getElementById("screen").children.length > 0), page);
      }
      const ticked = await h.page.evaluate(() => [...document.querySelectorAll('[name="format-vst3"], [name="format-au"]')].map((b) => b.checked));
      assert.deepEqual(ticked, [false, false], "formats " + JSON.stringify(formats) + " draws as none chosen");
    });
  }
});

test("the page's policy blocks style in markup and the harness fails on its complaint", async () => {
  const h = await openPage(browser, { state: fullState() });
  const width = await h.page.evaluate(() => {
    document.getElementById("screen").insertAdjacentHTML("beforeend", '<div id="styled" style="width: 123px; height: 5px"></div>');
    return document.getElementById("styled").getBoundingClientRect().width;
  });
  assert.notEqual(width, 123);
  await h.page.waitForTimeout(100);
  await assert.rejects(h.close(), /CSP: .*style/i);
});
