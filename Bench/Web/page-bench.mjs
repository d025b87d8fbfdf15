// The browser page's size and speed, beside the native window's in the same run:
//   - what a first visit downloads (the page's files and what its service worker keeps), as the
//     services send it: gzip to a plain-http page, brotli to an https one;
//   - the time from navigation to the first drawn menu frame, on loopback: at a first visit, and
//     at a repeat visit, when the service worker's kept files serve the page;
//   - the frame time of a busy mid-game scene in headless chromium (a phone's viewport,
//     844x390 at 3 device pixels per CSS pixel, drawn at the page's cap of 1.5), and the native
//     window's figures from ds_window_bench under Xvfb.
//
//   node Bench/Web/page-bench.mjs --services BIN --page DIR [--window BIN] [--seconds S] [--loads N]
//
// Prints figures; never a test. Software rendering (SwiftShader, llvmpipe) is far slower than a
// phone's GPU: the figures compare the page with the window, not with a phone.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { parseArgs } from "node:util";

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
const list = (a) => a.map((x) => x.toFixed(0)).join(", ");

// The bytes the services send for `name` when the browser accepts `encoding`.
function wireBytes(base, name, encoding) {
  return new Promise((resolve, reject) => {
    http
      .get(`${base}/${name}`, { headers: { "Accept-Encoding": encoding } }, (res) => {
        let n = 0;
        res.on("data", (d) => (n += d.length));
        res.on("end", () => (res.statusCode === 200 ? resolve({ bytes: n, coding: res.headers["content-encoding"] || "none" }) : reject(new Error(`${name}: ${res.statusCode}`))));
      })
      .on("error", reject);
  });
}

// What a first visit fetches: the worker and every file it keeps (the start page's own files
// among them); from the worker's list as the build wrote it.
function firstVisitFiles(pageDir) {
  const worker = readFileSync(path.join(pageDir, "sw.js"), "utf8");
  const m = worker.match(/const FILES = (\[[^\]]*\]);/);
  if (!m) throw new Error(`${pageDir}/sw.js names no files to keep`);
  return ["sw.js", ...JSON.parse(m[1])];
}

const services = await startServices(path.resolve(values.services), path.resolve(values.page));
const browser = await launch();
try {
  // ---- the download ----
  const files = firstVisitFiles(values.page);
  const totals = { gzip: 0, br: 0, raw: 0 };
  console.log("a first visit downloads:                   bytes     gzip   brotli");
  for (const name of files) {
    const raw = await wireBytes(services.base, name, "identity");
    const gz = await wireBytes(services.base, name, "gzip");
    const br = await wireBytes(services.base, name, "br");
    totals.raw += raw.bytes;
    totals.gzip += gz.bytes;
    totals.br += br.bytes;
    console.log(`  ${name.padEnd(38)} ${String(raw.bytes).padStart(9)} ${String(gz.bytes).padStart(8)} ${String(br.bytes).padStart(8)}`);
  }
  const mb = (n) => (n / 1e6).toFixed(2);
  console.log(`page download: ${mb(totals.raw)} MB; compressed ${mb(totals.gzip)} MB with gzip (plain http), ${mb(totals.br)} MB with brotli (https) (goal under 1.4 MB)`);

  // ---- navigation to the first menu frame: a first visit, then a repeat visit ----
  const firstLoads = [], repeatLoads = [];
  for (let i = 0; i < Number(values.loads); i++) {
    const page = await phonePage(browser);
    await page.goto(`${services.base}/`);
    await waitForGame(page);
    firstLoads.push(await page.evaluate(() => Module._ds_first_frame_ms()));
    const kept = await page.evaluate(async () => {
      const end = Date.now() + 30000;
      while (Date.now() < end && !(navigator.serviceWorker && navigator.serviceWorker.controller)) {
        await new Promise((r) => setTimeout(r, 50));
      }
      return !!(navigator.serviceWorker && navigator.serviceWorker.controller);
    });
    if (kept) {
      await page.goto(`${services.base}/`);
      await waitForGame(page);
      repeatLoads.push(await page.evaluate(() => Module._ds_first_frame_ms()));
    }
    await page.context().close();
  }
  console.log(`first visit, navigation to the first menu frame: median ${median(firstLoads).toFixed(0)} ms over ${firstLoads.length} loads (${list(firstLoads)}; goal under 500 ms)`);
  if (repeatLoads.length) {
    console.log(`repeat visit (from the service worker's files): median ${median(repeatLoads).toFixed(0)} ms over ${repeatLoads.length} loads (${list(repeatLoads)})`);
  } else {
    console.log("repeat visit: no service worker took the page (not a secure context?)");
  }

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
