// The keyboard focus through redraws: pushes, the screens' own actions, dialogs and the page's timers.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, withPage } from "./harness.mjs";
import { fullState, job, withProduct } from "./fixtures.mjs";
import { afterFocus, afterSent, queueState } from "./fixtures2.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

// What has the focus: its tag and first class, and the attributes that tell it apart (its text when it has none).
function at(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    const keys = ["id", "data-action", "data-id", "data-job", "data-job-card", "data-nav", "data-filter"]
      .filter((a) => el.hasAttribute(a)).map((a) => a + "=" + el.getAttribute(a));
    const name = el.tagName.toLowerCase() + (el.classList.length > 0 ? "." + el.classList[0] : "");
    return [name, ...(keys.length > 0 ? keys : [JSON.stringify(el.textContent.trim())])].join(" ");
  });
}

const queue = (...jobs) => fullState({ queue: jobs });
const gavelsong = (status) => job("GvSg", status, { id: "j1" });
const carrow = (status) => job("Qcrw", status, { id: "j2" });
const osmira = (status) => job("QOsm", status, { id: "j3" });
const button = (action, id) => `[data-action="${action}"][data-job="${id}"]`;

test("on the downloads screen the focus stays with its row's button through pushes and the row's own actions", async () => {
  // start, the focused control, then a push or a key (with the state its answer brings), where the focus lands, where Tab goes
  const cases = [
    { name: "a push pauses the job under the focused Cancel", start: queue(gavelsong("downloading"), carrow("queued")),
      focus: button("cancel-job", "j1"), push: queue(gavelsong("paused"), carrow("queued")),
      lands: "button.danger data-action=cancel-job data-job=j1", next: "button data-action=pause-job data-job=j2" },
    { name: "Pause pressed", start: queue(gavelsong("downloading"), carrow("queued")),
      focus: button("pause-job", "j1"), key: "Enter", answer: queue(gavelsong("paused"), carrow("queued")),
      lands: "button data-action=resume-job data-job=j1", next: "button.danger data-action=cancel-job data-job=j1" },
    { name: "Cancel pressed", start: queue(gavelsong("downloading"), carrow("queued")),
      focus: button("cancel-job", "j1"), key: "Enter", answer: queue(gavelsong("cancelled"), carrow("downloading")),
      lands: "article.job data-job-card=j1", next: "button data-action=pause-job data-job=j2" },
    { name: "a push finishes the download under the focused Pause", start: queue(gavelsong("downloading"), carrow("queued")),
      focus: button("pause-job", "j1"), push: queue(gavelsong("installing"), carrow("queued")),
      lands: "article.job data-job-card=j1", next: "button data-action=pause-job data-job=j2" },
    { name: "a push moves the focused job's row", start: queue(gavelsong("queued"), carrow("downloading")),
      focus: button("pause-job", "j2"), push: queue(carrow("downloading"), gavelsong("queued")),
      lands: "button data-action=pause-job data-job=j2", next: "button.danger data-action=cancel-job data-job=j2" },
    { name: "a push takes the focused job's row away", start: queue(gavelsong("queued"), carrow("queued"), osmira("queued")),
      focus: button("cancel-job", "j2"), push: queue(gavelsong("queued"), osmira("queued")),
      lands: "button.danger data-action=cancel-job data-job=j1", next: "button data-action=pause-job data-job=j3" },
  ];
  for (const c of cases) {
    await withPage(browser, { state: c.start }, async (h) => {
      await h.page.click('nav [data-nav="downloads"]');
      await h.page.focus(c.focus);
      if (c.push) {
        await h.emit("kxState", c.push);
      } else {
        await h.setState(c.answer);
        await h.page.keyboard.press(c.key);
        await afterSent(h, 1);
      }
      assert.equal(await at(h.page), c.lands, c.name + ": the focus after the redraw");
      await h.page.keyboard.press("Tab");
      assert.equal(await at(h.page), c.next, c.name + ": the next Tab");
    });
  }
});

test("the job buttons name their product for assistive technology", async () => {
  await withPage(browser, { state: queueState() }, async (h) => {
    await h.page.click('nav [data-nav="downloads"]');
    const names = ["Pause Q-Carrow Tube Compressor", "Cancel Q-Carrow Tube Compressor", "Pause Q-Sorbelline", "Resume Q-Brindel",
      "Cancel Q-Brindel", "Try again Q-Harvick"];
    for (const name of names) {
      assert.equal(await h.page.getByRole("button", { name, exact: true }).count(), 1, name);
    }
    // A push that keeps the buttons brings their names up to date too.
    const renamed = queueState();
    renamed.queue[1] = { ...renamed.queue[1], name: "Gavelsong" };
    await h.emit("kxState", renamed);
    assert.equal(await h.page.getByRole("button", { name: "Pause Gavelsong", exact: true }).count(), 1, "renamed");
  });
});

test("Save settings, Save, Start install and Uninstall pressed with Enter leave the focus in place, and Tab goes on after it", async () => {
  const tolvane = { installed: true, installedVersion: "1.0.0", available: false, latest: "" };
  const cases = [
    { name: "Save settings", start: fullState(), open: "settings",
      keys: ["#settings-form [type=submit]"], sent: 1, lands: 'button.primary "Save settings"', next: "button data-action=reveal" },
    { name: "Save (account)", start: fullState(), open: "account",
      keys: ["#account-form [type=submit]"], sent: 1, lands: 'button.primary "Save"', next: "button data-nav=account" },
    { name: "Start install", start: fullState(), answer: fullState({ queue: [carrow("queued")] }),
      keys: ['[data-product="Qcrw"] .row-action', '#modal [data-action="confirm-install"]'], sent: 2,
      lands: "button.nav-queue id=queue-nav data-nav=downloads", next: "button data-action=clear-completed" },
    { name: "Uninstall", start: withProduct(fullState(), "Qt66", tolvane),
      answer: withProduct(fullState(), "Qt66", { installed: false, installedVersion: "", available: false, latest: "" }),
      keys: ['[data-product="Qt66"] .row-action', '#modal [data-action="uninstall"]', '#modal [data-action="confirm-uninstall"]'], sent: 1,
      lands: "button.product-name data-action=details data-id=Qt66", next: "button.row-more data-action=details data-id=Qt66" },
  ];
  for (const c of cases) {
    await withPage(browser, { state: c.start }, async (h) => {
      if (c.open) await h.page.click(`[data-nav="${c.open}"]`);
      if (c.answer) await h.setState(c.answer);
      // Each control is pressed once its dialog's focus timer has run.
      for (const selector of c.keys) {
        await afterFocus(h.page);
        await h.page.focus(selector);
        await h.page.keyboard.press("Enter");
      }
      await afterSent(h, c.sent);
      assert.equal(await at(h.page), c.lands, c.name + ": the focus after the redraw");
      await h.page.keyboard.press("Tab");
      assert.equal(await at(h.page), c.next, c.name + ": the next Tab");
    });
  }
});

test("a push does not move the focus, not even from a control whose key another one shares", async () => {
  const offer = { ...fullState(), catalog: { ...fullState().catalog, app: { version: "1.1.0", newer: true } } };
  const cases = [
    { name: "the banner's Update the app", start: offer, focus: '[data-action="update-app"]', push: offer,
      lands: "button.primary data-action=update-app" },
    // The name and the "···" of a product that is not installed both open its details.
    { name: "a product's ···", start: fullState(), focus: '[data-product="Qs71"] .row-more', push: fullState({ queue: [carrow("queued")] }),
      lands: "button.row-more data-action=details data-id=Qs71" },
  ];
  for (const c of cases) {
    await withPage(browser, { state: c.start }, async (h) => {
      await h.page.focus(c.focus);
      await h.emit("kxState", c.push);
      assert.equal(await at(h.page), c.lands, c.name);
    });
  }
});

test("the page's own timers leave the focus where a key moved it meanwhile", async () => {
  const cases = [
    // The search redraws 100 ms after the last key; Tab left the field before that.
    { name: "search", before: async (h) => {
      await h.page.focus("#product-search");
      await h.page.keyboard.type("q");
    }, keys: ["Tab"], moved: "all" },
    // Opening a dialog focuses its first field a task later; two Tabs came first.
    { name: "dialog", before: async (h) => {
      await h.page.focus('[data-action="installation-settings"]');
      await h.page.keyboard.press("Enter");
    }, keys: ["Tab", "Tab"], moved: "format-au" },
  ];
  for (const c of cases) {
    await withPage(browser, { state: fullState(), clock: true }, async (h) => {
      await c.before(h);
      for (const key of c.keys) await h.page.keyboard.press(key);
      const control = () => h.page.evaluate(() => document.activeElement.getAttribute("name") || document.activeElement.getAttribute("data-filter"));
      assert.equal(await control(), c.moved, c.name + ": where the keys took the focus");
      await h.page.clock.runFor(200);
      assert.equal(await control(), c.moved, c.name + ": the focus stays there once the timer has run");
    });
  }
});

test("a dialog whose opener a redraw took away gives the focus to the opener's nearest neighbour in the list", async () => {
  await withPage(browser, { state: fullState(), clock: true }, async (h) => {
    // The search's redraw is still waiting when the dialog opens, and its filter leaves out the opener's row.
    await h.page.focus("#product-search");
    await h.page.keyboard.type("gavel");
    await h.page.focus('[data-product="Qcrw"] .row-action');
    await h.page.keyboard.press("Enter");
    await h.page.clock.runFor(200);
    assert.equal(await h.page.locator('[data-product="Qcrw"]').count(), 0, "the opener's row is gone");
    await h.page.click('#modal [data-action="close-dialog"]:text-is("Cancel")');
    assert.equal(await at(h.page), "button.product-name data-action=details data-id=GvSg", "the first control left after the opener");
  });
});
