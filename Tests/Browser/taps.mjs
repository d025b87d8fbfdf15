// Taps where the tiles are drawn, in the page on a phone (chromium's phone emulation, upright
// and sideways): the page reports the view and projection its renderer drew the last frame with
// and the tiles' places; each offered tile is found in a screenshot of that frame, a touch tap
// goes there, and the game must take exactly that tile, at the deal and on a turn of play. On every
// screen the bots pass through (consent, menu, mode page, advert, game), what the renderer reports
// it drew must hold every touch target at least 48 CSS pixels wide and tall and every text at least
// 12 CSS pixels, on the screen.
//
//   node Tests/Browser/taps.mjs --services BIN --page DIR [--out DIR]
//
// Exits 0 when every check holds; otherwise prints what failed and exits 1.
import { mkdirSync } from "node:fs";
import path from "node:path";

import { numberFrom, readCommandLine } from "./command-line.mjs";
import { launch, phonePage, screenshot, startServices, waitForGame } from "./harness.mjs";

const values = readCommandLine(
  "Tests/Browser/taps.mjs",
  "Taps the page where its renderer drew the tiles, upright and sideways on a phone in Debian's chromium,\n" +
    "served by a double-six-services on loopback; exits 1 when the game takes another tile or none.",
  {
    services: { value: "BIN", help: "the double-six-services program", required: true },
    page: { value: "DIR", help: "the built page (build/web/page)", required: true },
    out: { value: "DIR", help: "where the screenshots go", default: "build/web/screenshots" },
    step: {
      value: "S", help: "the page's game seconds per drawn frame, 0.01 to 1", default: "0.4",
      check: numberFrom(0.01, 1), valid: "a number from 0.01 to 1",
    },
  },
);
mkdirSync(values.out, { recursive: true });

const failures = [];
function check(ok, what) {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(what);
}

// The drawn pixel (from the bottom left) of a world point under the frame's view and projection.
function project(view, p) {
  const m = view.m;
  const x = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
  const y = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
  const w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
  if (w <= 0) return null;
  return { x: ((x / w + 1) / 2) * view.w, y: ((y / w + 1) / 2) * view.h };
}

// Ivory, or ivory lit by the highlight's glow; not felt, wood or a panel.
function showsTile(png, sx, sy) {
  const x = Math.min(png.width - 1, Math.max(0, Math.round(sx)));
  const y = Math.min(png.height - 1, Math.max(0, Math.round(sy)));
  const i = (y * png.width + x) * 4;
  const r = png.rgba[i], g = png.rgba[i + 1], b = png.rgba[i + 2];
  const lo = Math.min(r, g, b), hi = Math.max(r, g, b);
  return r >= 150 && r >= g - 10 && (lo >= 110 || hi - lo > 60) && r >= b;
}

const view = (page) => page.evaluate(() => JSON.parse(UTF8ToString(Module._ds_drawn_view_json())));
const drawnUi = (page) => page.evaluate(() => JSON.parse(UTF8ToString(Module._ds_drawn_ui_json())));

// Each fault once, however many frames show it.
const sizeFaults = new Set();
let sizeChecks = 0;
async function checkSizes(page, name) {
  const ui = await drawnUi(page);
  if (!ui.targets) return;
  const d = ui.density;
  const onScreen = (x0, y0, x1, y1) => x0 >= -0.5 && y0 >= -0.5 && x1 <= ui.w + 0.5 && y1 <= ui.h + 0.5;
  const fault = (what) => {
    const key = `${name}: ${what}`;
    if (!sizeFaults.has(key)) {
      sizeFaults.add(key);
      check(false, key);
    }
  };
  for (const t of ui.targets) {
    const [x, y, w, h] = t.rect;
    if (w < 48 * d - 0.5 || h < 48 * d - 0.5) fault(`${t.name} is ${(w / d).toFixed(1)} x ${(h / d).toFixed(1)} CSS px`);
    if (!onScreen(x, y, x + w, y + h)) fault(`${t.name} leaves the screen`);
    sizeChecks += 1;
  }
  for (const t of ui.texts) {
    if (t.px < 12 * d - 0.5) fault(`${t.name}'s text is ${(t.px / d).toFixed(1)} CSS px`);
    if (!onScreen(...t.ink)) fault(`${t.name}'s text runs off the screen`);
    sizeChecks += 1;
  }
}
const table = (page) => page.evaluate(() => JSON.parse(UTF8ToString(Module._ds_table_json())));

// Answers the bots' tap requests until `ready(view)` holds; then the bots' next request is dropped.
async function serveUntil(page, name, ready, maxMs = 240000) {
  const end = Date.now() + maxMs;
  for (;;) {
    const v = await view(page);
    if (ready(v)) return v;
    if (Date.now() > end) throw new Error("the moment to tap never came");
    const next = await page.evaluate(() => (window.dsTapRequests || []).shift() || null);
    // The screen the bots are about to tap on, as drawn.
    if (next) await checkSizes(page, name);
    if (next) await page.touchscreen.tap(next.x, next.y);
    else await new Promise((r) => setTimeout(r, 30));
  }
}

// Finds the offered tile drawn farthest from the centre in a screenshot of the frame, taps it
// and waits for the game to take it; `taken(before, now, index)` tells from the table before the tap
// and now when it has.
async function tapDrawnTile(page, name, phase, taken) {
  // Nothing moves while the player is to choose (the bots' taps wait), so the frame reported and
  // the screenshot show the tiles at the same places.
  const v = await view(page);
  const shot = await screenshot(page, values.out, `taps-${name}-${phase}.png`);
  const canvas = await page.evaluate(() => {
    const r = document.getElementById("canvas").getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  });
  const scale = shot.png.width / (await page.evaluate(() => window.innerWidth));
  let best = null;
  for (const t of v.tiles.filter((t) => t.offered)) {
    for (const p of [t.centre, t.top]) {
      const d = project(v, p);
      if (!d) continue;
      const css = { x: canvas.left + (d.x / v.w) * canvas.width, y: canvas.top + (1 - d.y / v.h) * canvas.height };
      if (!showsTile(shot.png, css.x * scale, css.y * scale)) continue;
      const far = Math.hypot(d.x - v.w / 2, d.y - v.h / 2);
      if (!best || far > best.far) best = { index: t.index, css, far };
      break;
    }
  }
  check(best !== null, `${name}, ${phase}: an offered tile shows where the renderer drew it`);
  if (!best) return;
  await page.evaluate(() => (window.dsTapRequests = []));
  const before = await table(page);
  await page.touchscreen.tap(best.css.x, best.css.y);
  const end = Date.now() + 20000;
  let ok = false;
  while (!ok && Date.now() < end) {
    ok = taken(before, await table(page), best.index);
    if (!ok) await new Promise((r) => setTimeout(r, 100));
  }
  check(ok, `${name}, ${phase}: the touch at (${best.css.x.toFixed(0)}, ${best.css.y.toFixed(0)}) took tile ${best.index}`);
}

const services = await startServices(path.resolve(values.services), path.resolve(values.page));
const browser = await launch();
try {
  for (const upright of [true, false]) {
    const name = upright ? "upright" : "sideways";
    const page = await phonePage(browser, { upright });
    await page.goto(`${services.base}/?autoplay=one&taps=page&dpr=1&step=${values.step}`);
    await waitForGame(page);
    // The deal: all 28 tiles offered, each wholly on the screen.
    const deal = await serveUntil(page, name, (v) => v.mayChoose && v.tiles.filter((t) => t.offered).length === 28);
    await checkSizes(page, `${name}, the deal`);
    let inside = 0;
    for (const t of deal.tiles) {
      const d = project(deal, t.centre);
      if (d && d.x >= 0 && d.y >= 0 && d.x <= deal.w && d.y <= deal.h) inside += 1;
    }
    check(inside === 28, `${name}: ${inside} of the deal's 28 tiles lie on the screen`);
    await tapDrawnTile(page, name, "deal", (_, t, i) => t.hands[0].includes(i) || t.hands[1].includes(i));
    // A turn of play: a tile laid from the player's rack, or one drawn from the boneyard.
    await serveUntil(page, name, (v) => v.mayChoose && v.lineCount > 0 && v.player === 0 && v.tiles.some((t) => t.offered));
    await tapDrawnTile(page, name, "play",
      (was, t, i) => t.line.includes(i) || (!was.hands[0].includes(i) && t.hands[0].includes(i)));
    await page.context().close();
  }
} catch (e) {
  check(false, `the page's taps ran through: ${e.message}`);
} finally {
  await browser.close();
  await services.stop();
}
check(sizeChecks > 0, `${sizeChecks} drawn targets and texts had their sizes checked`);
if (failures.length) {
  console.log(`taps.mjs: ${failures.length} check(s) failed`);
  process.exit(1);
}
console.log("taps.mjs: every check holds");
