// The page's interface check: what it reports through "report" and where it leaves the page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, withPage } from "./harness.mjs";
import { fullState, withProduct } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

function boot(over = {}) {
  return { check: true, page: "", filter: "", scroll: false, ...over };
}

async function report(h) {
  await h.page.waitForFunction(() => window.__stub.calls.some((c) => c.action === "report"), null, { timeout: 10000 });
  const reports = (await h.calls()).filter((c) => c.action === "report");
  assert.equal(reports.length, 1, "one report per page load");
  return reports[0].args;
}

// The report of a check whose clock waits until every picture has fired its load or error event, so that a busy machine
// changes nothing in the count; the limit only guards a hang.
async function reportOnceThePicturesSettle(h) {
  let guard;
  const limit = new Promise((resolve, reject) => {
    guard = setTimeout(() => reject(new Error("the pictures neither loaded nor failed within 60 s")), 60000);
  });
  const settled = h.page.evaluate(() => Promise.all([...document.images].map((img) => img.complete ? true : new Promise((resolve) => {
    img.addEventListener("load", resolve, { once: true });
    img.addEventListener("error", resolve, { once: true });
  }))).then((all) => all.length));
  try {
    assert.equal(await Promise.race([settled, limit]), 18, "pictures on the products screen");
  } finally {
    clearTimeout(guard);
  }
  // Past the check's own waits, with every picture already settled.
  await h.page.clock.runFor(10000);
  const reports = (await h.calls()).filter((c) => c.action === "report");
  assert.equal(reports.length, 1, "one report per page load");
  return reports[0].args;
}

function where(page) {
  return page.evaluate(() => {
    const list = document.getElementById("product-list");
    return {
      page: document.querySelector("nav [aria-current=page]")?.getAttribute("data-nav") ?? null,
      filter: Array.from(document.querySelectorAll(".filters .active")).map((b) => b.getAttribute("data-filter")),
      rows: document.querySelectorAll(".product-row").length,
      atEnd: list ? list.scrollTop > 0 && Math.abs(list.scrollTop + list.clientHeight - list.scrollHeight) <= 1 : null,
    };
  });
}

test("a full state reports five screens, its products, the bridge and every picture loaded", async () => {
  await withPage(browser, { state: fullState({ boot: boot() }), clock: "frozen" }, async (h) => {
    const r = await reportOnceThePicturesSettle(h);
    assert.deepEqual(Object.keys(r), ["pages", "products", "bridge", "images", "brokenImages"]);
    assert.equal(r.pages.length, 5);
    r.pages.forEach((line, i) => {
      const name = ["products", "downloads", "help", "account", "settings"][i];
      assert.match(line, new RegExp("^" + name + ": [1-9][0-9]* nodes$"), line);
    });
    // Each screen's count is what that screen draws, not the previous one's.
    const counts = r.pages.map((l) => Number(l.split(" ")[1]));
    assert.equal(new Set(counts).size, 5, r.pages.join(", "));
    assert.deepEqual([r.products, r.bridge, r.images, r.brokenImages], [18, true, 18, 0]);
    assert.deepEqual(await where(h.page), { page: "products", filter: ["all"], rows: 18, atEnd: false });
  });
});

test("a missing picture is counted as broken, not as a failure", async () => {
  const s = withProduct(fullState({ boot: boot() }), "Qs71", { thumb: "img/MISSING.png" });
  await withPage(browser, { state: s, clock: "frozen" }, async (h) => {
    const r = await reportOnceThePicturesSettle(h);
    assert.deepEqual([r.images, r.brokenImages], [18, 1]);
    assert.equal(r.failed, undefined);
  });
});

test("the boot object chooses the screen, filter and scroll the check ends on", async () => {
  const cases = [
    { name: "installed filter", boot: { page: "products", filter: "installed" }, at: { page: "products", filter: ["installed"], rows: 3, atEnd: false } },
    { name: "empty filter means all", boot: { page: "products", filter: "", scroll: true }, at: { page: "products", filter: ["all"], rows: 18, atEnd: true } },
    { name: "unknown filter lists everything", boot: { page: "products", filter: "bogus" }, at: { page: "products", filter: [], rows: 18, atEnd: false } },
    { name: "downloads does not scroll", boot: { page: "downloads", scroll: true }, at: { page: "downloads", filter: [], rows: 0, atEnd: null } },
    { name: "no screen name draws products and scrolls", boot: { page: "nowhere", scroll: true }, at: { page: null, filter: ["all"], rows: 18, atEnd: true } },
    { name: "scroll without a page", boot: { scroll: true }, at: { page: "products", filter: ["all"], rows: 18, atEnd: true } },
  ];
  for (const c of cases) {
    await withPage(browser, { state: fullState({ boot: boot(c.boot) }) }, async (h) => {
      await report(h);
      assert.deepEqual(await where(h.page), c.at, c.name);
    });
  }
});

test("a screen that cannot be drawn sends the failure report", async () => {
  // A name that cannot be turned into text makes the account screen throw while drawing.
  const s = fullState({ boot: boot(), profile: { name: { toString: 0 }, email: "" } });
  await withPage(browser, { state: s }, async (h) => {
    const r = await report(h);
    assert.deepEqual(Object.keys(r), ["failed", "error"]);
    assert.equal(r.failed, 1);
    assert.match(r.error, /TypeError/);
    assert.match(r.error, /\n\s+at /, "the failure's stack is sent");
  });
});

test("without the check nothing is reported", async () => {
  await withPage(browser, { state: fullState({ boot: null }) }, async (h) => {
    await h.page.waitForTimeout(1300);
    assert.deepEqual((await h.calls()).map((c) => c.action), ["state"]);
  });
});
