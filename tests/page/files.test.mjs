// The page files themselves: the pictures' format, the brand mark, and the artwork generator.
import { test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { PAGE_DIR, pageFiles } from "./harness.mjs";

const REPO = path.resolve(PAGE_DIR, "..");

// Upper-cased code and pixel size of each picture.
const PICTURES = [
  ["QV4T", 60, 180], ["QS71", 360, 180], ["QH58", 360, 180], ["QT66", 288, 180], ["QD87", 288, 180],
  ["QOSM", 320, 180], ["QCRW", 360, 180], ["QMER", 360, 180], ["QP35", 288, 180], ["QW19", 360, 180],
  ["QY48", 288, 180], ["QO62", 288, 180], ["QM27", 288, 180], ["QK90", 288, 180], ["GVMK", 352, 180],
  ["GVSG", 320, 180], ["VLSP", 288, 180], ["QBRN", 400, 170],
];

test("the page has its 22 files and 18 pictures of the right format and size", () => {
  const files = pageFiles();
  assert.equal(files.size, 22);
  const names = fs.readdirSync(path.join(PAGE_DIR, "img")).sort();
  assert.deepEqual(names, PICTURES.map(([c]) => c + ".png").sort());
  for (const [code, w, h] of PICTURES) {
    const b = fs.readFileSync(path.join(PAGE_DIR, "img", code + ".png"));
    assert.deepEqual([...b.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], code);
    assert.equal(b.toString("latin1", 12, 16), "IHDR", code);
    const header = { w: b.readUInt32BE(16), h: b.readUInt32BE(20), depth: b[24], colour: b[25], interlace: b[28] };
    assert.deepEqual(header, { w, h, depth: 8, colour: 2, interlace: 0 }, code);
  }
});

test("the header's brand mark is the drawing of logo.svg", () => {
  const shapes = (t) => [...t.matchAll(/<(polygon|path|circle|rect)\b[^>]*>/g)].map((m) => m[0].replace(/\s*\/?>$/, ""));
  const html = fs.readFileSync(path.join(PAGE_DIR, "index.html"), "utf8");
  const inline = html.slice(html.indexOf('<div class="brand-mark">'), html.indexOf('<div class="brand">'));
  const logo = fs.readFileSync(path.join(PAGE_DIR, "logo.svg"), "utf8");
  assert.ok(shapes(logo).length >= 4);
  assert.deepEqual(shapes(inline), shapes(logo));
});

test("the artwork generator remakes the committed pictures byte for byte", () => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), "corvanta-artwork-"));
  try {
    execFileSync("python3", [path.join(REPO, "scripts", "make-artwork.py"), "--out", out]);
    for (const [code] of PICTURES) {
      const made = fs.readFileSync(path.join(out, "img", code + ".png"));
      assert.ok(made.equals(fs.readFileSync(path.join(PAGE_DIR, "img", code + ".png"))), code + ".png differs from the generator's output");
    }
    assert.equal(fs.readFileSync(path.join(out, "logo.svg"), "utf8"), fs.readFileSync(path.join(PAGE_DIR, "logo.svg"), "utf8"));
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
});
