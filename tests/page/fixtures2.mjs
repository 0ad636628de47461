// Helpers and states for the dialog, screen and interface-check tests.
import { fullState, job, state } from "./fixtures.mjs";

// One job per status the engine knows, plus one it may add later, in queue order.
export function queueState() {
  return fullState({
    queue: [
      job("Qcrw", "queued", { id: "j1", progress: 0 }),
      job("Qs71", "downloading", { id: "j2", progress: 37, message: "3.1 of 8.4 MB" }),
      job("Qt66", "installing", { id: "j3", progress: 92, kind: "update" }),
      job("Qd87", "paused", { id: "j4", progress: 55 }),
      job("Qo62", "completed", { id: "j5", progress: 100, kind: "repair", version: "" }),
      job("Qh58", "failed", { id: "j6", progress: 40, message: "The download could not be verified." }),
      job("VlSp", "cancelled", { id: "j7", progress: 12, kind: "reinstall" }),
      job("Qy48", "verifying", { id: "j8", progress: 64 }),
    ],
  });
}

// A state whose catalog names a support address.
export function withSupport(address) {
  const s = fullState();
  return { ...s, catalog: { ...state().catalog, supportEmail: address } };
}

export function withSettings(over) {
  const s = fullState();
  return { ...s, settings: { ...s.settings, ...over } };
}

export function toastInfo(page) {
  return page.evaluate(() => {
    const t = document.getElementById("toast");
    return { text: t.textContent, bad: t.classList.contains("bad"), shown: !t.classList.contains("hidden") };
  });
}

export function dialogInfo(page) {
  return page.evaluate(() => {
    const d = document.getElementById("modal");
    const q = (sel) => d.querySelector(sel);
    return {
      open: d.open,
      title: q("#modal-title") ? q("#modal-title").textContent : null,
      footer: Array.from(d.querySelectorAll(".modal-footer button")).map((b) => b.textContent),
    };
  });
}

// The calls after the start-up state request, as [action, args].
export async function actionsSent(h) {
  return (await h.calls()).filter((c) => c.action !== "state").map((c) => [c.action, c.args]);
}

// Where the focus is, described so a failure message says what got it.
export function focused(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return "body";
    const bits = [el.tagName.toLowerCase()];
    for (const a of ["id", "name", "data-action", "data-id", "aria-label"]) if (el.getAttribute(a)) bits.push(a + "=" + el.getAttribute(a));
    return bits.join(" ");
  });
}

// Lets the page's zero-delay timers queued so far run, whatever the machine's load.
export async function ticks(page, n = 2) {
  for (let i = 0; i < n; i++) await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

// Waits for the dialog's focus timer to have run.
export function afterFocus(page) {
  return ticks(page, 1);
}

// Waits until n actions besides the start-up "state" were sent, then lets their answers be handled.
export async function afterSent(h, n) {
  await h.page.waitForFunction((count) => window.__stub.calls.filter((c) => c.action !== "state").length >= count, n);
  await ticks(h.page, 3);
}
