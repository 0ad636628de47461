// Downloads, Help, Account and Settings screens.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { launch, withPage } from "./harness.mjs";
import { fullState, state, job } from "./fixtures.mjs";
import { queueState, withSettings, toastInfo, actionsSent, afterSent } from "./fixtures2.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

async function open(h, screenName) {
  await h.page.click(`nav [data-nav="${screenName}"], header [data-nav="${screenName}"]`);
}

function readCards(page) {
  return page.$$eval("#queue-list .job", (cards) => cards.map((c) => {
    const track = c.querySelector(".progress-track");
    const fill = c.querySelector(".progress-fill");
    return {
      id: c.getAttribute("data-job-card"),
      failed: c.classList.contains("failed"),
      title: c.querySelector(".job-title").textContent,
      detail: c.querySelector(".job-top .small").textContent,
      buttons: Array.from(c.querySelectorAll(".job-actions button")).map((b) => b.textContent + (b.classList.contains("danger") ? "!" : "")),
      label: c.querySelector(".job-meta span:first-child").textContent,
      percent: c.querySelector(".job-meta span:last-child").textContent,
      aria: [track.getAttribute("role"), track.getAttribute("aria-label"), track.getAttribute("aria-valuemin"), track.getAttribute("aria-valuemax"), track.getAttribute("aria-valuenow")],
      fill: Math.round((fill.getBoundingClientRect().width / track.getBoundingClientRect().width) * 100),
    };
  }));
}

test("each job status shows its buttons, label, detail line and progress", async () => {
  await withPage(browser, { state: queueState() }, async (h) => {
    await open(h, "downloads");
    const cards = await readCards(h.page);
    const expected = [
      ["j1", false, "Install · version 1.2.0", ["Pause", "Cancel!"], "Queued", 0],
      ["j2", false, "Install · version 1.2.0 · 3.1 of 8.4 MB", ["Pause", "Cancel!"], "Downloading", 37],
      ["j3", false, "Update · version 1.2.0", [], "Installing", 92],
      ["j4", false, "Install · version 1.2.0", ["Resume", "Cancel!"], "Paused", 55],
      ["j5", false, "Repair", [], "Completed", 100],
      ["j6", true, "Install · version 1.2.0 · The download could not be verified.", ["Try again"], "Failed", 40],
      ["j7", false, "Reinstall · version 1.2.0", [], "Cancelled", 12],
      ["j8", false, "Install · version 1.2.0", [], "verifying", 64],
    ];
    assert.equal(cards.length, expected.length);
    expected.forEach(([id, failed, detail, buttons, label, pct], i) => {
      const c = cards[i];
      assert.deepEqual([c.id, c.failed, c.detail, c.buttons, c.label, c.percent, c.fill], [id, failed, detail, buttons, label, pct + "%", pct], id);
      assert.deepEqual(c.aria, ["progressbar", c.title + " progress", "0", "100", String(pct)], id);
    });
    assert.equal(await h.text("#queue-nav"), "Downloads (4)");
    const failedFill = await h.page.$eval('[data-job-card="j6"] .progress-fill', (f) => getComputedStyle(f).backgroundImage);
    assert.equal(failedFill, "none", "a failed job's fill is plain red");
  });
});

test("the queue's buttons send their actions", async () => {
  const cases = [
    ['[data-job-card="j2"] button:text-is("Pause")', ["pause", { job: "j2" }]],
    ['[data-job-card="j4"] button:text-is("Resume")', ["resume", { job: "j4" }]],
    ['[data-job-card="j1"] button:text-is("Cancel")', ["cancel", { job: "j1" }]],
    ['[data-job-card="j6"] button:text-is("Try again")', ["retry", { job: "j6" }]],
    ['button:text-is("Pause all")', ["pause", { all: true }]],
    ['button:text-is("Resume all")', ["resume", { all: true }]],
    ['button:text-is("Clear finished")', ["clearFinished", {}]],
  ];
  await withPage(browser, { state: queueState() }, async (h) => {
    await open(h, "downloads");
    for (const [i, [selector, sent]] of cases.entries()) {
      await h.page.click(selector);
      await afterSent(h, i + 1);
      assert.deepEqual((await actionsSent(h)).at(-1), sent, selector);
    }
    assert.equal((await toastInfo(h.page)).shown, false, "no notice for answers without a message");
  });
});

// Many jobs, so that the list scrolls.
function longQueue(status, progress) {
  const codes = ["Qcrw", "Qs71", "Qt66", "Qd87", "Qo62", "Qh58", "VlSp", "Qv4t", "Qy48", "Qk90"];
  return fullState({ queue: codes.map((code, i) => job(code, i === 0 ? status : "queued", { id: "q" + i, progress: i === 0 ? progress : 0 })) });
}

test("pushes update the cards in place: buttons stay unless their status changes, the list keeps its scroll", async () => {
  await withPage(browser, { state: longQueue("downloading", 5) }, async (h) => {
    await open(h, "downloads");
    await h.page.evaluate(() => {
      const list = document.getElementById("queue-list");
      list.scrollTop = 260;
      document.querySelector('[data-job-card="q0"] button').dataset.mark = "kept";
    });
    for (const pct of [20, 45, 70]) await h.emit("kxState", longQueue("downloading", pct));
    await h.settle();
    const after1 = await h.page.evaluate(() => ({
      scroll: document.getElementById("queue-list").scrollTop,
      mark: document.querySelector('[data-job-card="q0"] button').dataset.mark,
      percent: document.querySelector('[data-job-card="q0"] .job-meta span:last-child').textContent,
    }));
    assert.deepEqual(after1, { scroll: 260, mark: "kept", percent: "70%" });

    const steps = [
      ["paused", ["Resume", "Cancel!"], "Paused"],
      ["downloading", ["Pause", "Cancel!"], "Downloading"],
      ["installing", [], "Installing"],
      ["completed", [], "Completed"],
    ];
    for (const [status, buttons, label] of steps) {
      await h.emit("kxState", longQueue(status, 80));
      const card = (await readCards(h.page))[0];
      assert.deepEqual([card.buttons, card.label], [buttons, label], status);
    }
    assert.equal(await h.page.evaluate(() => document.getElementById("queue-list").scrollTop), 260, "scroll kept through status changes");
  });
});

test("cards come and go with the queue without touching the others", async () => {
  const A = job("Qcrw", "downloading", { id: "a" });
  const B = job("Qs71", "queued", { id: "b" });
  const C = job("Qt66", "queued", { id: "c" });
  await withPage(browser, { state: fullState({ queue: [A, B] }) }, async (h) => {
    await open(h, "downloads");
    await h.page.evaluate(() => document.querySelectorAll("#queue-list .job").forEach((c) => { c.dataset.mark = c.dataset.jobCard; }));
    const marks = () => h.page.$$eval("#queue-list > *", (els) => els.map((e) => (e.dataset.jobCard || "empty") + ":" + (e.dataset.mark || "new")));
    await h.emit("kxState", fullState({ queue: [A, B, C] }));
    assert.deepEqual(await marks(), ["a:a", "b:b", "c:new"]);
    await h.emit("kxState", fullState({ queue: [A, C] }));
    assert.deepEqual(await marks(), ["a:a", "c:new"]);
    await h.emit("kxState", fullState({ queue: [] }));
    assert.equal(await h.text("#queue-list h3"), "Your queue is empty");
    await h.emit("kxState", fullState({ queue: [B] }));
    assert.deepEqual(await marks(), ["b:new"]);
    assert.equal((await readCards(h.page))[0].fill, 0);
  });
});

test("Pause is delivered every time while states arrive every 120 ms", async () => {
  await withPage(browser, { state: longQueue("downloading", 0) }, async (h) => {
    await open(h, "downloads");
    await h.page.evaluate((base) => {
      let pct = 0;
      window.__pushes = setInterval(() => {
        pct = (pct + 1) % 100;
        base.queue[0].progress = pct;
        window.__stub.emit("kxState", base);
      }, 120);
    }, longQueue("downloading", 0));
    const presses = 20;
    for (let i = 0; i < presses; i++) {
      const box = await h.page.locator('[data-job-card="q0"] button:text-is("Pause")').boundingBox();
      await h.page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await h.page.mouse.down();
      // A person holds the button for about a tenth of a second, long enough for a push to land meanwhile.
      await h.page.waitForTimeout(90 + (i % 4) * 20);
      await h.page.mouse.up();
      await h.page.waitForTimeout(40);
    }
    await h.page.evaluate(() => clearInterval(window.__pushes));
    await h.settle(100);
    const pauses = (await actionsSent(h)).filter((c) => c[0] === "pause");
    assert.equal(pauses.length, presses);
    assert.deepEqual(pauses[0][1], { job: "q0" });
  });
});

test("an empty queue invites to browse products", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    await open(h, "downloads");
    assert.equal(await h.text("#queue-list .empty h3"), "Your queue is empty");
    assert.equal(await h.text("#queue-nav"), "Downloads");
    await h.page.click('#queue-list button:text-is("Browse products")');
    assert.equal(await h.page.getAttribute('nav [data-nav="products"]', "aria-current"), "page");
  });
});

test("the help screen lists the four topics in order and the documentation", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    await open(h, "help");
    assert.equal(await h.text("#screen .page-head h2"), "How can we help?");
    const cards = await h.page.$$eval(".help-grid .help-card", (cs) => cs.map((c) => [
      c.querySelector(".help-icon").textContent, c.querySelector(".help-icon").getAttribute("aria-hidden"),
      c.querySelector("h3").textContent, c.querySelector("button").textContent, c.querySelector("button").getAttribute("data-topic"),
    ]));
    assert.deepEqual(cards, [
      ["⚒", "true", "Technical problem", "Get technical support", "Technical problem"],
      ["?", "true", "General question", "Ask a question", "General question"],
      ["✧", "true", "Feature request", "Share an idea", "Feature request"],
      ["♧", "true", "Collaboration", "Start a conversation", "Collaboration"],
    ]);
    assert.equal(await h.text(".help-card:nth-child(3) p"), "Tell us what would improve your creative workflow.");
    assert.equal(await h.text(".docs-card h3"), "Documentation");
    assert.equal(await h.text(".docs-card button.primary"), "Open documentation");
  });
});

test("the account screen shows the profile and saves trimmed fields", async () => {
  const cases = [
    { profile: { name: "", email: "" }, avatar: "T", strong: "Your studio" },
    { profile: { name: "élodie", email: "e@studio.example" }, avatar: "É", strong: "élodie" },
    { profile: {}, avatar: "T", strong: "Your studio" },
  ];
  await withPage(browser, { state: fullState() }, async (h) => {
    // The screen shows the state each time it is drawn: push a profile, then draw the screen again.
    for (const c of cases) {
      await h.emit("kxState", fullState({ profile: c.profile }));
      await open(h, "account");
      assert.deepEqual([await h.text(".avatar"), await h.text(".account-intro strong")], [c.avatar, c.strong], JSON.stringify(c.profile));
      assert.equal(await h.page.inputValue('#account-form [name="email"]'), c.profile.email || "");
    }
    await h.emit("kxState", fullState());
    await open(h, "account");
    const name = h.page.locator('#account-form [name="name"]');
    assert.deepEqual([await name.getAttribute("maxlength"), await h.page.getAttribute('#account-form [name="email"]', "maxlength")], ["60", "120"]);
    await h.page.fill('#account-form [name="email"]', "not an address");
    await h.page.click('#account-form button:text-is("Save")');
    await h.settle();
    assert.deepEqual(await actionsSent(h), [], "the platform's e-mail check stops the form");

    await name.fill("  Mara Voss  ");
    await h.page.fill('#account-form [name="email"]', "");
    await h.page.click('#account-form button:text-is("Save")');
    await afterSent(h, 1);
    assert.deepEqual(await actionsSent(h), [["saveProfile", { name: "Mara Voss", email: "" }]]);
    assert.deepEqual(await toastInfo(h.page), { text: "Saved on this computer.", bad: false, shown: true });
  });
});

test("the settings form shows the settings and sends exactly what it shows", async () => {
  const s = withSettings({ formats: ["AU"], scale: "110", preservePresets: false, notifications: true, checkOnStart: false });
  await withPage(browser, { state: s }, async (h) => {
    await open(h, "settings");
    const shown = await h.page.$eval("#settings-form", (f) => ({
      vst3: f.elements["format-vst3"].checked, au: f.elements["format-au"].checked, scale: f.elements.scale.value,
      options: Array.from(f.elements.scale.options).map((o) => o.value + "=" + o.textContent),
      preserve: f.elements.preserve.checked, notifications: f.elements.notifications.checked, check: f.elements.check.checked,
      paths: Array.from(f.querySelectorAll(".path-line")).map((p) => p.textContent),
      auLabel: !!f.querySelector("#app-au-label [name=format-au]"),
    }));
    assert.deepEqual(shown, {
      vst3: false, au: true, scale: "110", options: ["90=90%", "100=100%", "110=110%", "125=125%"],
      preserve: false, notifications: true, check: false,
      paths: ["VST3 · /home/user/.vst3", "AU · /home/user/.vst3/Components"], auLabel: true,
    });
    await h.page.click('#settings-form [name="format-vst3"]');
    await h.page.click('#settings-form button:text-is("Save settings")');
    await afterSent(h, 1);
    assert.deepEqual(await actionsSent(h), [["saveSettings", { formats: ["VST3", "AU"], scale: "110", preservePresets: false, notifications: true, checkOnStart: false }]]);
    assert.deepEqual(await toastInfo(h.page), { text: "Settings saved.", bad: false, shown: true });
  });
});

test("both formats unticked shows the error and sends nothing", async () => {
  await withPage(browser, { state: fullState() }, async (h) => {
    await open(h, "settings");
    await h.page.click('#settings-form [name="format-vst3"]');
    await h.page.click('#settings-form [name="format-au"]');
    await h.page.click('#settings-form button:text-is("Save settings")');
    await h.settle();
    assert.equal(await h.text("#settings-error"), "Choose at least one plugin format.");
    assert.deepEqual(await actionsSent(h), []);
    assert.equal((await toastInfo(h.page)).shown, false);
  });
});

test("a stored scale outside the offered values stays chosen and is saved again", async () => {
  const cases = [
    { scale: "150", chosen: "150", options: ["90", "100", "110", "125", "150"] },
    { scale: "95", chosen: "95", options: ["90", "95", "100", "110", "125"] },
    { scale: 110, chosen: "110", options: ["90", "100", "110", "125"] },
    { scale: "", chosen: "100", options: ["90", "100", "110", "125"] },
  ];
  await withPage(browser, { state: fullState() }, async (h) => {
    for (const [i, c] of cases.entries()) {
      await h.setState(withSettings({ scale: c.scale }));
      await h.emit("kxState", withSettings({ scale: c.scale }));
      await open(h, "settings");
      const select = await h.page.$eval('#settings-form [name="scale"]', (s) => ({ value: s.value, options: Array.from(s.options).map((o) => o.value) }));
      assert.deepEqual(select, { value: c.chosen, options: c.options }, "scale " + JSON.stringify(c.scale));
      // The installation settings dialog offers the same choice.
      await h.page.click('nav [data-nav="products"]');
      await h.page.click('button[data-action="installation-settings"]');
      assert.equal(await h.page.inputValue('#modal [name="scale"]'), c.chosen);
      await h.page.click('#modal button:text-is("Save settings")');
      await afterSent(h, i + 1);
      assert.equal((await actionsSent(h)).at(-1)[1].scale, c.chosen, "scale " + JSON.stringify(c.scale));
    }
  });
});

test("the About card names the version and where the catalog came from", async () => {
  const cases = [
    { catalog: { source: "web", host: "downloads.example.test", checked: "" }, line: "Signed catalog from downloads.example.test" },
    { catalog: { source: "web", host: "", checked: "" }, line: "Signed catalog from the web" },
    { catalog: { source: "local", host: "", checked: "" }, line: "Signed catalog from a folder on this computer" },
    { catalog: { source: "built-in", host: "", checked: "" }, line: "Built-in catalog (no published downloads yet)" },
    { catalog: { source: "web", host: "cdn.example.test", checked: "2025-03-14T09:26:53.589+01:00" }, line: "local" },
  ];
  await withPage(browser, { state: fullState() }, async (h) => {
    for (const c of cases) {
      await h.emit("kxState", fullState({ catalog: { ...state().catalog, ...c.catalog } }));
      await open(h, "settings");
      assert.equal(await h.text(".about h3"), "About");
      assert.equal(await h.text(".about p:not(.small)"), "Tavimere Corvanta 1.0.0 · macOS");
      const line = await h.text(".about p.small");
      if (c.line === "local") {
        const when = await h.page.evaluate((iso) => new Date(iso).toLocaleString(), c.catalog.checked);
        assert.equal(line, "Signed catalog from cdn.example.test · checked " + when);
      } else {
        assert.equal(line, c.line, JSON.stringify(c.catalog));
      }
    }
  });
});

test("the settings buttons: check for updates refreshes, the data folder is revealed without redraw or notice", async () => {
  const replies = { reveal: { ok: true, message: "" } };
  await withPage(browser, { state: fullState(), replies }, async (h) => {
    await open(h, "settings");
    await h.page.evaluate(() => { document.querySelector(".about").dataset.mark = "kept"; });
    await h.page.click('button:text-is("Show the app data folder")');
    await afterSent(h, 1);
    assert.deepEqual(await actionsSent(h), [["reveal", { what: "data" }]]);
    assert.equal(await h.page.evaluate(() => document.querySelector(".about").dataset.mark), "kept");
    assert.equal((await toastInfo(h.page)).shown, false);
    await h.page.click('button:text-is("Check for updates")');
    await afterSent(h, 2);
    assert.deepEqual((await actionsSent(h)).at(-1), ["refresh", {}]);
  });
});
