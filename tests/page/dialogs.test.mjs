// Dialogs: install confirmation, details, manage, uninstall, installation settings, help form and guide.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, withPage } from "./harness.mjs";
import { fullState, job, withProduct } from "./fixtures.mjs";
import { withSupport, withSettings, toastInfo, dialogInfo, actionsSent, focused, afterFocus, afterSent, ticks } from "./fixtures2.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const SETTINGS_KEYS = ["formats", "scale", "preservePresets", "notifications", "checkOnStart"];

const rowButton = (code) => `[data-product="${code}"] .row-action`;
const moreButton = (code) => `[data-product="${code}"] .row-more`;
const dialogButton = (name) => `#modal button:text-is("${name}")`;

function items(page) {
  return page.$$eval("#modal .modal-products li", (lis) => lis.map((li) => [li.querySelector("strong").textContent, li.querySelector(".small").textContent]));
}

test("a confirmed install saves the form's settings, then installs the kept codes with the kind", async () => {
  const replies = { install: { withState: true, reply: { ok: true, message: "2 plugins added to the queue." } } };
  await withPage(browser, { state: fullState(), replies }, async (h) => {
    await h.page.click('[data-select="Qcrw"]');
    await h.page.click('[data-select="QOsm"]');
    await h.page.click("#install-selected");
    assert.deepEqual(await items(h.page), [["Q-Carrow Tube Compressor", "install · version 1.2.0"], ["Q-Osmira", "update · version 1.2.0"]]);
    await h.page.click('#modal [name="format-au"]');
    await h.page.selectOption('#modal [name="scale"]', "110");
    await h.page.click('#modal [name="notifications"]');
    await h.page.click(dialogButton("Start install"));
    await afterSent(h, 2);

    const sent = await actionsSent(h);
    assert.deepEqual(sent.map((c) => c[0]), ["saveSettings", "install"]);
    assert.deepEqual(Object.keys(sent[0][1]), SETTINGS_KEYS, "settings keys in the stored order");
    assert.deepEqual(sent[0][1], { formats: ["VST3"], scale: "110", preservePresets: true, notifications: false, checkOnStart: true });
    assert.deepEqual(sent[1][1], { codes: ["Qcrw", "QOsm"], kind: "" }, "one kind for all codes, the ticking order kept");

    assert.equal((await dialogInfo(h.page)).open, false);
    assert.equal(await h.page.getAttribute('nav [data-nav="downloads"]', "aria-current"), "page", "a queued install shows the downloads");
    assert.deepEqual(await toastInfo(h.page), { text: "2 plugins added to the queue.", bad: false, shown: true });
    await h.page.click('[data-nav="products"]');
    assert.equal(await h.text("#selected-count"), "0 selected", "confirmed codes leave the selection");
  });
});

test("titles, buttons and item words follow the kind", async () => {
  const cases = [
    { name: "row Install", open: [rowButton("Qcrw")], title: "Install 1 plugin", button: "Start install", word: "install · version 1.2.0", kind: "" },
    { name: "row Update", open: [rowButton("QOsm")], title: "Update 1 plugin", button: "Start update", word: "update · version 1.2.0", kind: "update" },
    { name: "manage Repair", open: [rowButton("QMer"), dialogButton("Repair")], title: "Repair 1 plugin", button: "Start repair", word: "repair · version 1.2.0", kind: "repair" },
    { name: "manage Reinstall", open: [moreButton("QMer"), dialogButton("Reinstall")], title: "Reinstall 1 plugin", button: "Start reinstall", word: "reinstall · version 1.2.0", kind: "reinstall" },
    { name: "details Install", open: ['[data-product="Qs71"] .product-name', dialogButton("Install")], title: "Install 1 plugin", button: "Start install", word: "install · version 1.2.0", kind: "" },
  ];
  await withPage(browser, { state: fullState() }, async (h) => {
    for (const [n, c] of cases.entries()) {
      for (const sel of c.open) await h.page.click(sel);
      const d = await dialogInfo(h.page);
      assert.equal(d.title, c.title, c.name);
      assert.deepEqual(d.footer, ["Cancel", c.button], c.name);
      assert.equal((await items(h.page))[0][1], c.word, c.name);
      // The context must survive the previous dialog's late close event.
      await h.page.click(dialogButton(c.button));
      await afterSent(h, 2 * (n + 1));
      const sent = await actionsSent(h);
      assert.deepEqual(sent.at(-1)[1].kind, c.kind, c.name);
      await h.page.click('[data-nav="products"]');
    }
  });
});

test("three products make a plural title", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    for (const code of ["Qcrw", "Qs71", "Qt66"]) await h.page.click(`[data-select="${code}"]`);
    await h.page.click("#install-selected");
    assert.equal((await dialogInfo(h.page)).title, "Install 3 plugins");
  });
});

test("a ticked product whose job has started is dropped; with none left a notice replaces the dialog", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    await h.page.click('[data-select="Qcrw"]');
    await h.page.click('[data-select="Qs71"]');
    // A dialog keeps the list from being redrawn, so the bar still offers both when it closes.
    await h.page.click('button[data-action="installation-settings"]');
    await h.emit("kxState", fullState({ queue: [job("Qcrw", "downloading", { progress: 10 })] }));
    await h.page.click(dialogButton("Cancel"));
    await h.page.click("#install-selected");
    assert.equal((await dialogInfo(h.page)).title, "Install 1 plugin");
    assert.deepEqual((await items(h.page)).map((i) => i[0]), ["Q-Sorbelline"]);
    await h.page.click(dialogButton("Cancel"));

    // The details dialog still offers "Install" for a product whose job started after it opened.
    await h.page.click('[data-product="Qt66"] .product-name');
    await h.emit("kxState", fullState({ queue: [job("Qt66", "queued")] }));
    await h.page.click(dialogButton("Install"));
    assert.equal((await dialogInfo(h.page)).open, false);
    const t = await toastInfo(h.page);
    assert.equal(t.shown && !t.bad, true, "a plain notice, not a bad one");
    assert.deepEqual(await actionsSent(h), []);
  });
});

test("a double click on Start install sends one save and one install", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    await h.page.click(rowButton("Qcrw"));
    await h.page.dblclick(dialogButton("Start install"));
    await afterSent(h, 2);
    await ticks(h.page, 4);
    assert.deepEqual((await actionsSent(h)).map((c) => c[0]), ["saveSettings", "install"]);
    const t = await toastInfo(h.page);
    assert.equal(t.bad, false);
  });
  // A slow save leaves the dialog open longer: a second press then must do nothing either.
  await withPage(browser, { state: fullState(), hold: ["saveSettings"] }, async (h) => {
    await h.page.click(rowButton("Qcrw"));
    await h.page.click(dialogButton("Start install"));
    await h.page.click(dialogButton("Start install"), { force: true }).catch(() => {});
    const [id] = await h.pending();
    await h.complete(id, { ok: true, message: "" });
    await afterSent(h, 2);
    assert.deepEqual((await actionsSent(h)).map((c) => c[0]), ["saveSettings", "install"]);
  });
});

test("a refused install stays on the screen with a bad notice and still clears the codes", async () => {
  const replies = { install: { withState: true, reply: { ok: false, message: "Choose at least one plugin to install." } } };
  await withPage(browser, { state: fullState(), replies }, async (h) => {
    await h.page.click('[data-select="Qcrw"]');
    await h.page.click("#install-selected");
    await h.page.click(dialogButton("Start install"));
    await afterSent(h, 2);
    assert.equal(await h.page.getAttribute('nav [data-nav="products"]', "aria-current"), "page");
    assert.deepEqual(await toastInfo(h.page), { text: "Choose at least one plugin to install.", bad: true, shown: true });
    assert.equal(await h.text("#selected-count"), "0 selected");
  });
});

test("no format ticked keeps the dialog open with the error and sends nothing", async () => {
  const cases = [
    { name: "install confirmation", open: rowButton("Qcrw"), save: "Start install", error: "#install-error" },
    { name: "installation settings", open: 'button[data-action="installation-settings"]', save: "Save settings", error: "#modal-settings-error" },
  ];
  await withPage(browser, { state: fullState() }, async (h) => {
    for (const c of cases) {
      await h.page.click(c.open);
      await h.page.click('#modal [name="format-vst3"]');
      await h.page.click('#modal [name="format-au"]');
      await h.page.click(dialogButton(c.save));
      await h.settle();
      assert.equal(await h.text(c.error), "Choose at least one plugin format.", c.name);
      assert.equal((await dialogInfo(h.page)).open, true, c.name);
      assert.deepEqual(await actionsSent(h), [], c.name);
      await h.page.click(dialogButton("Cancel"));
    }
  });
});

test("the installation settings dialog saves and says so", async () => {
  await withPage(browser, { state: withSettings({ checkOnStart: false }) }, async (h) => {
    await h.page.click('button[data-action="installation-settings"]');
    assert.equal((await dialogInfo(h.page)).title, "Installation settings");
    assert.equal(await h.page.isChecked('#modal [name="check"]'), false);
    await h.page.click('#modal [name="preserve"]');
    await h.page.click(dialogButton("Save settings"));
    await afterSent(h, 1);
    assert.deepEqual(await actionsSent(h), [["saveSettings", { formats: ["VST3", "AU"], scale: "100", preservePresets: false, notifications: true, checkOnStart: false }]]);
    assert.deepEqual(await toastInfo(h.page), { text: "Installation settings saved.", bad: false, shown: true });
  });
});

test("a save that did not reach the disk is a bad notice from every form that saves", async () => {
  const failed = (what) => ({ withState: true, reply: { ok: false, message: "Could not save your " + what + ": the disk is full or cannot be written." } });
  const replies = {
    saveSettings: failed("settings"),
    saveProfile: failed("profile"),
    install: { withState: true, reply: { ok: true, message: "1 plugin added to Downloads." } },
  };
  const nav = (screen) => `nav [data-nav="${screen}"], header [data-nav="${screen}"]`;
  const cases = [
    { name: "install confirmation", clicks: [rowButton("Qcrw"), dialogButton("Start install")], sent: 2, what: "settings" },
    { name: "installation settings", clicks: ['button[data-action="installation-settings"]', dialogButton("Save settings")], sent: 1, what: "settings" },
    { name: "settings screen", clicks: [nav("settings"), '#settings-form button:text-is("Save settings")'], sent: 1, what: "settings" },
    { name: "account screen", clicks: [nav("account"), '#account-form button:text-is("Save")'], sent: 1, what: "profile" },
    { name: "install confirmation whose install is refused too", clicks: [rowButton("Qcrw"), dialogButton("Start install")], sent: 2, what: "settings",
      install: { ok: false, message: "Nothing to install: choose plugins that have a download." } },
  ];
  for (const c of cases) {
    const install = c.install ? { withState: true, reply: c.install } : replies.install;
    await withPage(browser, { state: fullState(), replies: { ...replies, install } }, async (h) => {
      for (const sel of c.clicks) await h.page.click(sel);
      await afterSent(h, c.sent);
      await h.settle();
      const said = "Could not save your " + c.what + ": the disk is full or cannot be written." + (c.install ? " " + c.install.message : "");
      assert.deepEqual(await toastInfo(h.page), { text: said, bad: true, shown: true }, c.name);
    });
  }
});

test("Escape closes any dialog, sends nothing and an install confirmed afterwards needs a new dialog", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    for (const open of [rowButton("Qcrw"), moreButton("QMer"), '[data-product="Qs71"] .product-name', 'button[data-action="installation-settings"]']) {
      await h.page.click(open);
      await afterFocus(h.page);
      await h.page.keyboard.press("Escape");
      await ticks(h.page);
      assert.equal((await dialogInfo(h.page)).open, false, open);
      assert.equal(await h.page.evaluate((sel) => document.activeElement === document.querySelector(sel), open), true, "focus back on " + open);
    }
    assert.deepEqual(await actionsSent(h), []);
  });
});

test("keep my presets starts as the setting says and its tick is sent", async () => {
  for (const preserve of [true, false]) {
    await withPage(browser, { state: withSettings({ preservePresets: preserve }) }, async (h) => {
      await h.page.click(rowButton("QMer"));
      await h.page.click(dialogButton("Uninstall"));
      const d = await dialogInfo(h.page);
      assert.equal(d.title, "Uninstall Q-Merrin Channel?");
      assert.deepEqual(d.footer, ["Cancel", "Uninstall"]);
      assert.equal(await h.page.isChecked("#keep-presets"), preserve, "preservePresets " + preserve);
      await h.page.click("#keep-presets");
      await h.page.click('#modal [data-action="confirm-uninstall"]');
      await afterSent(h, 1);
      assert.deepEqual(await actionsSent(h), [["uninstall", { code: "QMer", keepPresets: !preserve }]]);
    });
  }
});

test("the focus goes to the dialog's first field or button and back to the opener", async () => {
  const s = withProduct(withSupport(""), "Qcrw", {});
  const cases = [
    { name: "install", open: rowButton("Qcrw"), lands: "input name=format-vst3" },
    { name: "settings", open: 'button[data-action="installation-settings"]', lands: "input name=format-vst3" },
    { name: "details with Install", open: '[data-product="Qs71"] .product-name', lands: "button data-action=detail-install data-id=Qs71" },
    { name: "details without Install", open: '[data-product="QBrn"] .product-name', lands: "button data-action=close-dialog aria-label=Close dialog" },
    { name: "manage", open: rowButton("QMer"), lands: "button data-action=close-dialog aria-label=Close dialog" },
  ];
  await withPage(browser, { state: s }, async (h) => {
    for (const c of cases) {
      await h.page.click(c.open);
      await afterFocus(h.page);
      assert.equal(await focused(h.page), c.lands, c.name);
      await h.page.click('#modal .modal-footer [data-action="close-dialog"]');
      assert.equal(await h.page.evaluate((sel) => document.activeElement === document.querySelector(sel), c.open), true, c.name + ": focus back on the opener");
    }
    // Chained dialogs: the uninstall confirmation returns the focus to the row that opened "Manage".
    await h.page.click(rowButton("QMer"));
    await h.page.click(dialogButton("Uninstall"));
    await afterFocus(h.page);
    assert.equal(await focused(h.page), "input id=keep-presets name=keep-presets");
    await h.page.click(dialogButton("Cancel"));
    assert.equal(await h.page.evaluate((sel) => document.activeElement === document.querySelector(sel), rowButton("QMer")), true);

    await h.page.click('[data-nav="help"]');
    await h.page.click('button[data-topic="Feature request"]');
    await afterFocus(h.page);
    assert.equal(await focused(h.page), "textarea name=message");
    await h.page.click(dialogButton("Cancel"));
    assert.equal(await focused(h.page), "button data-action=help-form");
  });
});

test("Tab and Shift+Tab go round the open dialog's own controls, each showing its focus ring", async () => {
  const cases = [
    { name: "installation settings", open: 'button[data-action="installation-settings"]' },
    { name: "details", open: '[data-product="Qs71"] .product-name' },
  ];
  await withPage(browser, { state: fullState() }, async (h) => {
    const where = () => h.page.evaluate(() => {
      const el = document.activeElement;
      return { inDialog: document.getElementById("modal").contains(el), ring: el.matches(":focus-visible") && getComputedStyle(el).outlineStyle !== "none" };
    });
    for (const c of cases) {
      await h.page.click(c.open);
      await afterFocus(h.page);
      const round = [];
      for (let i = 0; i < 40; i++) {
        await h.page.keyboard.press("Tab");
        const at = await focused(h.page);
        if (round.length > 0 && at === round[0]) break;
        assert.deepEqual(await where(), { inDialog: true, ring: true }, c.name + ", Tab " + (i + 1) + " to " + at);
        round.push(at);
      }
      assert.ok(round.length >= 2 && round.length < 40, c.name + ": Tab came round after " + round.join(", "));
      await h.page.keyboard.press("Shift+Tab");
      assert.equal(await focused(h.page), round[round.length - 1], c.name + ": Shift+Tab from the first control goes to the last");
      assert.deepEqual(await where(), { inDialog: true, ring: true }, c.name + ": the last control");
      await h.page.keyboard.press("Escape");
    }
  });
});

test("product details and manage dialogs describe the product", async () => {
  const s = withProduct(fullState(), "Qt66", { installed: true, installedVersion: "", available: false, latest: "" });
  const cases = [
    { code: "QBrn", open: '[data-product="QBrn"] .product-name', title: "BRANNOK EQ", line: "Not installed on this computer. Its download has not been published yet.", footer: ["Close"] },
    { code: "Qs71", open: '[data-product="Qs71"] .product-name', title: "Q-Sorbelline", line: "Not installed on this computer. Latest version 1.2.0.", footer: ["Close", "Install"] },
    { code: "QMer", open: '[data-product="QMer"] .product-name', title: "Q-Merrin Channel", line: "Installed, version 1.2.0. Latest version 1.2.0.", footer: ["Close"] },
    { code: "Qt66", open: '[data-product="Qt66"] .product-name', title: "Q-Tolvane", line: "Installed. Its download has not been published yet.", footer: ["Close"] },
  ];
  await withPage(browser, { state: s }, async (h) => {
    for (const c of cases) {
      await h.page.click(c.open);
      const d = await dialogInfo(h.page);
      assert.equal(d.title, c.title, c.code);
      assert.deepEqual(d.footer, c.footer, c.code);
      assert.equal(await h.text("#modal .modal-body .muted"), c.line, c.code);
      assert.equal(await h.page.getAttribute("#modal .detail-thumb", "alt"), c.title + " artwork", c.code);
      await h.page.keyboard.press("Escape");
    }

    const manage = [
      { code: "QMer", line: "Installed, version 1.2.0.", disabled: [false, false, false] },
      { code: "Qt66", line: "Installed.", disabled: [true, true, false] },
    ];
    for (const m of manage) {
      await h.page.click(moreButton(m.code));
      assert.equal((await dialogInfo(h.page)).title, "Manage " + (m.code === "QMer" ? "Q-Merrin Channel" : "Q-Tolvane"));
      assert.equal(await h.text("#modal .modal-body .muted"), m.line, m.code);
      const disabled = await h.page.$$eval("#modal .form-grid button", (bs) => bs.map((b) => [b.textContent, b.disabled]));
      assert.deepEqual(disabled, [["Repair", m.disabled[0]], ["Reinstall", m.disabled[1]], ["Uninstall", m.disabled[2]]], m.code);
      await h.page.keyboard.press("Escape");
    }
  });
});

test("names from the state are escaped in titles and bodies", async () => {
  const s = withProduct(fullState(), "Qs71", { name: "<b>Bold</b> & Co" });
  await withPage(browser, { state: s }, async (h) => {
    await h.page.click('[data-product="Qs71"] .product-name');
    assert.equal((await dialogInfo(h.page)).title, "<b>Bold</b> & Co");
    assert.equal(await h.page.$$eval("#modal b", (b) => b.length), 0);
  });
});

test("the help form's button says what the host will do with the support address", async () => {
  const copy = "Copies your message with your Corvanta version and computer, ready to send to Tavimere Audio Lab.";
  const cases = [
    { address: "", button: "Copy message", line: copy },
    { address: "help@tavimere.example", button: "Write e-mail", line: "Opens your e-mail app with this message to help@tavimere.example, with your Corvanta version and computer added." },
    { address: "help desk@tavimere.example", button: "Copy message", line: copy },
    { address: "help@tavimere.example?cc=x", button: "Copy message", line: copy },
    { address: "a&b@tavimere.example", button: "Copy message", line: copy },
    { address: "help@tavimere.example\n", button: "Copy message", line: copy },
    { address: "help.tavimere.example", button: "Copy message", line: copy },
  ];
  await withPage(browser, { state: fullState() }, async (h) => {
    await h.page.click('[data-nav="help"]');
    for (const c of cases) {
      // The form reads the address when it opens, so a pushed state is enough.
      await h.emit("kxState", withSupport(c.address));
      await h.page.click('button[data-topic="Technical problem"]');
      const d = await dialogInfo(h.page);
      assert.equal(d.title, "Technical problem", JSON.stringify(c.address));
      assert.deepEqual(d.footer, ["Cancel", c.button], JSON.stringify(c.address));
      assert.equal(await h.text("#help-form .small"), c.line, JSON.stringify(c.address));
      await h.page.keyboard.press("Escape");
    }
  });
});

test("the help form sends subject and message only when both are filled", async () => {
  const replies = { support: { ok: true, message: "Message copied with your system details. Send it to Tavimere Audio Lab." } };
  await withPage(browser, { state: fullState(), replies }, async (h) => {
    await h.page.click('[data-nav="help"]');
    await h.page.click('button[data-topic="Collaboration"]');
    assert.equal(await h.page.inputValue('#help-form [name="subject"]'), "Collaboration");
    await h.page.click(dialogButton("Copy message"));
    await h.settle();
    assert.equal((await dialogInfo(h.page)).open, true, "an empty message stops at the field");
    assert.deepEqual(await actionsSent(h), []);

    await h.page.fill('#help-form [name="subject"]', "Touring rig");
    await h.page.fill('#help-form [name="message"]', "Two lines\nof text");
    await h.page.click(dialogButton("Copy message"));
    await afterSent(h, 1);
    assert.equal((await dialogInfo(h.page)).open, false);
    assert.deepEqual(await actionsSent(h), [["support", { subject: "Touring rig", message: "Two lines\nof text" }]]);
    assert.deepEqual(await toastInfo(h.page), { text: replies.support.message, bad: false, shown: true });
  });
});

test("the guide has its two numbered sections and one Close", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    await h.page.click('[data-nav="help"]');
    await h.page.click('button[data-action="documentation"]');
    const d = await dialogInfo(h.page);
    assert.equal(d.title, "Corvanta guide");
    assert.deepEqual(d.footer, ["Close"]);
    assert.deepEqual(await h.page.$$eval("#modal ol > li > h3", (hs) => hs.map((x) => x.textContent)), ["Install and update", "Manage"]);
    assert.match(await h.text("#modal ol > li:first-child p"), /^Select your plugins in Products and press Install selected\. .* When a newer version is published, Updates lists it\.$/);
  });
});

test("a click on the navigation closes the dialog and clears its context", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    await h.page.click(rowButton("Qcrw"));
    await h.page.evaluate(() => document.querySelector('nav [data-nav="help"]').click());
    await h.settle();
    assert.equal((await dialogInfo(h.page)).open, false);
    // The old confirmation's button, clicked from outside, finds no install to confirm.
    await h.page.evaluate(() => document.querySelector('#modal [data-action="confirm-install"]').click());
    await h.settle(60);
    assert.deepEqual(await actionsSent(h), []);
  });
});
