// Runs the page in Debian's Chromium, served from the page folder, with a recording stub of the host bridge.
import { chromium } from "playwright-core";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const PAGE_DIR = path.resolve(here, "..", "..", "page");
export const ORIGIN = "http://127.0.0.1:9";
export const ROOT = ORIGIN + "/";

const CHROMIUM = process.env.CORVANTA_CHROMIUM || "/usr/bin/chromium";

// The page files as the host's table holds them: file name to path on disk.
export function pageFiles() {
  const files = new Map();
  for (const name of ["index.html", "app.js", "app.css", "logo.svg"]) files.set(name, path.join(PAGE_DIR, name));
  const img = path.join(PAGE_DIR, "img");
  if (fs.existsSync(img)) {
    for (const name of fs.readdirSync(img).sort()) if (name.endsWith(".png")) files.set(name, path.join(img, name));
  }
  return files;
}

// Page files read once per test process: the pictures are requested by every page.
const bytesCache = new Map();
function fileBytes(file) {
  if (!bytesCache.has(file)) bytesCache.set(file, fs.readFileSync(file));
  return bytesCache.get(file);
}

const MIME = { html: "text/html", js: "text/javascript", css: "text/css", svg: "image/svg+xml", png: "image/png" };

// The page file a request path names, or null: only what serving the page needs (the program's own address rules are
// tested against its resource provider).
function fileFor(pathname, files) {
  const name = pathname === "/" ? "index.html" : pathname.slice(pathname.lastIndexOf("/") + 1);
  return files.has(name) ? { file: files.get(name), mime: MIME[name.slice(name.lastIndexOf(".") + 1)] } : null;
}

// One browser per test file; Playwright starts it on a fresh temporary profile folder of its own.
export async function launch() {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    browser,
    close: () => browser.close(),
  };
}

// Page-side stub of the host's bridge object; runs before any page script.
function installStub(config) {
  const listeners = new Map();
  const stub = {
    calls: [],
    state: config.state,
    replies: config.replies || {},
    hold: config.hold || [],
    pending: [],
    deliver(eventId, payload) {
      const copy = payload === undefined ? undefined : JSON.parse(JSON.stringify(payload));
      for (const fn of listeners.get(eventId) || []) fn(copy);
    },
    complete(promiseId, result) {
      stub.deliver("__juce__complete", { promiseId, result: result === undefined ? null : result });
    },
    emit(name, payload) {
      stub.deliver(name, payload);
    },
    answer(action) {
      if (Object.prototype.hasOwnProperty.call(stub.replies, action)) {
        const r = stub.replies[action];
        return r && typeof r === "object" && r.withState ? { ...r.reply, state: stub.state } : r;
      }
      if (action === "report") return null;
      if (action === "reveal" || action === "support") return { ok: true, message: "" };
      return { ok: true, message: "", state: stub.state };
    },
  };
  if (!config.host) {
    window.__stub = stub;
    return;
  }
  window.__stub = stub;
  window.__JUCE__ = {
    backend: {
      addEventListener(eventId, fn) {
        if (!listeners.has(eventId)) listeners.set(eventId, []);
        listeners.get(eventId).push(fn);
      },
      emitEvent(eventId, payload) {
        const p = JSON.parse(JSON.stringify(payload));
        if (eventId !== "__juce__invoke") return;
        const [action, args] = p.params;
        stub.calls.push({ action, args, resultId: p.resultId, name: p.name });
        if (stub.hold.includes(action)) {
          stub.pending.push(p.resultId);
          return;
        }
        const result = stub.answer(action);
        // Answered asynchronously like the host, without a timer, so a fake clock cannot hold it back.
        queueMicrotask(() => stub.complete(p.resultId, result));
      },
    },
    initialisationData: { __juce__functions: config.functions || ["kx"] },
  };
}

// Opens the page in a new tab. options: state, host (default true), functions (the host's native function names),
// replies {action: result}, hold [actions left unanswered], viewport, clock (timers stopped after load; move them with page.clock.runFor;
// "frozen": stopped before the page's first script, and the page is handed over before its pictures have loaded).
export async function openPage(browser, options = {}) {
  // A context per page: nothing (storage, a fake clock) carries over from one test to the next.
  const context = await browser.browser.newContext({ viewport: options.viewport || { width: 1500, height: 1000 } });
  const page = await context.newPage();
  const problems = [];
  const outside = [];
  page.on("console", (msg) => {
    const t = msg.text();
    if (/content.security.policy/i.test(t)) problems.push("CSP: " + t);
  });
  page.on("pageerror", (err) => problems.push("page error: " + (err.stack || err.message)));
  const files = pageFiles();
  await page.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) {
      outside.push(url.href);
      return route.abort();
    }
    const res = fileFor(url.pathname, files);
    if (!res) return route.fulfill({ status: 404, body: "" });
    return route.fulfill({ status: 200, contentType: res.mime, body: fileBytes(res.file) });
  });
  const config = {
    host: options.host !== false,
    state: options.state ?? null,
    replies: options.replies || {},
    hold: options.hold || [],
    functions: options.functions,
  };
  await page.addInitScript(installStub, config);
  const clockStart = Date.parse("2025-01-01T00:00:00Z");
  const frozen = options.clock === "frozen";
  if (options.clock) await page.clock.install({ time: clockStart });
  // Paused a minute ahead: the clock has been running since the install, and a pause cannot go back in time.
  if (frozen) await page.clock.pauseAt(clockStart + 60000);
  await page.goto(ROOT, frozen ? { waitUntil: "domcontentloaded" } : {});
  if (options.wait !== false) await page.waitForFunction(() => document.querySelector("#screen").children.length > 0);
  // From here on the page's timers fire only when a test runs the clock.
  if (options.clock && !frozen) await page.clock.pauseAt(clockStart + 60000);

  const h = {
    page,
    problems,
    outside,
    calls: () => page.evaluate(() => window.__stub.calls),
    setState: (s) => page.evaluate((v) => { window.__stub.state = v; }, s),
    setReply: (action, reply) => page.evaluate(([a, r]) => { window.__stub.replies[a] = r; }, [action, reply]),
    emit: (name, payload) => page.evaluate(([n, p]) => window.__stub.emit(n, p), [name, payload]),
    complete: (id, result) => page.evaluate(([i, r]) => window.__stub.complete(i, r), [id, result]),
    pending: () => page.evaluate(() => window.__stub.pending),
    // Lets queued timers and completions run.
    settle: (ms = 30) => page.waitForTimeout(ms),
    text: (selector) => page.locator(selector).innerText(),
    // Fails the test on a policy complaint, a script error or a request that leaves the page's root.
    async close() {
      await context.close();
      const all = problems.concat(outside.map((u) => "request outside the page root: " + u));
      if (all.length) throw new Error(all.join("\n"));
    },
  };
  return h;
}

// Where screenshots go: never into the source tree.
export function shotDir() {
  const dir = process.env.CORVANTA_SHOT_DIR || path.join(os.tmpdir(), "corvanta-page-shots");
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// Opens a page, runs fn(h) and always closes it, so every test is checked for policy complaints.
export async function withPage(browser, options, fn) {
  const h = await openPage(browser, options);
  let failure = null;
  try {
    await fn(h);
  } catch (e) {
    failure = e;
  }
  try {
    await h.close();
  } catch (e) {
    failure = failure || e;
  }
  if (failure) throw failure;
}

// What each product row of the products screen shows, read from the document.
export function readRows(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll("#product-list .product-row")].map((row) => {
      const box = row.querySelector("input[type=checkbox]");
      const status = row.querySelector(".status");
      const action = row.querySelector(".row-action");
      const more = row.querySelector(".row-more");
      return {
        code: row.dataset.product,
        name: row.querySelector(".product-name").textContent,
        category: row.querySelector(".product-meta").textContent,
        status: status.textContent,
        kind: [...status.classList].filter((c) => c !== "status").join(" "),
        action: action.dataset.action,
        label: action.textContent,
        primary: action.classList.contains("primary"),
        disabled: action.disabled,
        ticked: box.checked,
        boxDisabled: box.disabled,
        selected: row.classList.contains("selected"),
        more: more.dataset.action,
      };
    })
  );
}
