// The browser page's size and speed, beside the native window's in the same run:
//   - the compressed size of everything the page downloads (gzip, as the services serve it);
//   - the time from navigation to the first drawn menu frame, on loopback;
//   - the frame time of a busy mid-game scene in headless chromium (a phone's viewport,
//     844x390 at 3 device pixels per CSS pixel, drawn at the page's cap of 1.5), and the native
//     window's figures from ds_window_bench under Xvfb.
//
//   node Bench/Web/page-bench.mjs --services BIN --page DIR [--window BIN] [--seconds S] [--loads N]
//
// Prints figures; never a test. Software rendering (SwiftShader, llvmpipe) is far slower than a
// phone's GPU: the figures compare the page with the window, not with a phone.
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { parseArgs } from "node:util";
import zlib from "node:zlib";

import { launch, phonePage, startServices, waitForGame } from "../../Tests/Browser/harness.mjs";

const { values } = parseArgs({
  options: {
    services: { type: "string" },
    page: { type: "string", default: "build/web/page" },
    window: { type: "string" },
    seconds: { type: "string", default: "10" },
    loads: { type: "string", default: "5" },
  },
});
if (!values.services) {
  console.error("usage: node Bench/Web/page-bench.mjs --services BIN --page DIR [--window BIN] [--seconds S] [--loads N]");
  process.exit(2);
}
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

// ---- size ----
let raw = 0, gz = 0;
const rows = [];
for (const name of readdirSync(values.page)) {
  const file = path.join(values.page, name);
  if (!statSync(file).isFile() || name.endsWith(".gz")) continue;
  const bytes = readFileSync(file);
  const compressed = zlib.gzipSync(bytes, { level: 9 }).length;
  raw += bytes.length;
  gz += compressed;
  rows.push(`  ${name.padEnd(24)} ${(bytes.length / 1024).toFixed(0).padStart(7)} KiB  gzip ${(compressed / 1024).toFixed(0).padStart(6)} KiB`);
}
console.log("page files:");
console.log(rows.join("\n"));
console.log(`page download: ${(raw / 1048576).toFixed(2)} MiB, gzip-compressed ${(gz / 1048576).toFixed(2)} MiB (goal under 4 MB)`);

const services = await startServices(path.resolve(values.services), path.resolve(values.page));
const browser = await launch();
try {
  // ---- navigation to the first menu frame ----
  const loads = [];
  for (let i = 0; i < Number(values.loads); i++) {
    const page = await phonePage(browser);
    await page.goto(`${services.base}/`);
    await waitForGame(page);
    loads.push(await page.evaluate(() => Module._ds_first_frame_ms()));
    await page.context().close();
  }
  console.log(`navigation to the first menu frame: median ${median(loads).toFixed(0)} ms over ${loads.length} loads (${loads.map((x) => x.toFixed(0)).join(", ")}; goal under 2000 ms)`);

  // ---- a busy mid-game scene ----
  const page = await phonePage(browser);
  await page.goto(`${services.base}/?autoplay=one&timescale=2`);
  await waitForGame(page);
  await page.waitForFunction(() => Module._ds_game_state() === 1, null, { timeout: 60000 });
  await page.waitForTimeout(3000);
  const before = await page.evaluate(() => ({ f: Module._ds_frames_drawn(), t: performance.now() }));
  await page.waitForTimeout(Number(values.seconds) * 1000);
  const after = await page.evaluate(() => ({ f: Module._ds_frames_drawn(), t: performance.now(), cpu: Module._ds_frame_ms_mean(), dc: Module._ds_draw_calls() }));
  const frames = after.f - before.f;
  console.log(`browser mid-game (headless chromium, SwiftShader, 1266x585 drawn): ${frames} frames in ${((after.t - before.t) / 1000).toFixed(1)} s, ${(frames ? (after.t - before.t) / frames : 0).toFixed(1)} ms a frame; our code's work ${after.cpu.toFixed(2)} ms a frame; ${after.dc} draw calls`);
  await page.context().close();
} finally {
  await browser.close();
  await services.stop();
}

// ---- the native window, in the same run ----
if (values.window) {
  const r = spawnSync("xvfb-run", ["-a", "-s", "-screen 0 1280x720x24", path.resolve(values.window), "--frames", "300"], { encoding: "utf8" });
  console.log("native window (ds_window_bench under Xvfb, llvmpipe):");
  console.log((r.stdout || "").trim() || `  (no figures: ${r.stderr || r.error})`);
}
