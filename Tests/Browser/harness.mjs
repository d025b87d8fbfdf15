// What the browser tests share: a double-six-services on a free loopback port serving the built
// page, Debian's chromium through playwright-core in a phone's emulation, the page's tap requests
// answered with real touch events, and a small PNG reader for checking screenshots.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";

import { chromium } from "playwright-core";

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitFor(check, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      if (await check()) return;
    } catch {
      // not yet
    }
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Starts double-six-services on loopback serving `webRoot`; resolves once it answers /healthz.
export async function startServices(binary, webRoot, extraArgs = []) {
  const port = await freePort();
  const stateDir = mkdtempSync(path.join(os.tmpdir(), "ds-browser-"));
  const child = spawn(
    binary,
    ["--bind", "127.0.0.1", "--port", String(port), "--web-root", webRoot, "--state-dir", stateDir, ...extraArgs],
    {
      env: { ...process.env, DS_TOKEN_SECRET: "browser-tests-secret-0123456789abcdef" },
      stdio: ["ignore", "ignore", "pipe"],
    },
  );
  let log = "";
  child.stderr.on("data", (d) => {
    log += d;
  });
  const base = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${base}/healthz`)).ok, 15000, "double-six-services to answer");
  return {
    base,
    port,
    log: () => log,
    stop: () =>
      new Promise((resolve) => {
        const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
        child.once("exit", () => {
          clearTimeout(timer);
          rmSync(stateDir, { recursive: true, force: true });
          resolve();
        });
        child.kill("SIGTERM");
      }),
  };
}

// The chromium on PATH (or $DS_CHROMIUM): Debian's, not a download of the test tool's own.
export function chromiumPath() {
  if (process.env.DS_CHROMIUM) return process.env.DS_CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("which", [name], { encoding: "utf8" }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error("no chromium on PATH (tools/setup installs Debian's chromium); or set DS_CHROMIUM");
}

// `browserLog`, when given, collects the last lines chromium writes to its stdout and stderr
// (what to read when the page's renderer crashes); `args` are more chromium flags.
export async function launch({ browserLog = null, args = [] } = {}) {
  return chromium.launch({
    executablePath: chromiumPath(),
    ...(browserLog
      ? {
          logger: {
            isEnabled: (name) => name === "browser",
            log: (name, severity, message) => {
              browserLog.push(String(message));
              if (browserLog.length > 400) browserLog.splice(0, browserLog.length - 400);
            },
          },
        }
      : {}),
    // WebGL 2 without a GPU: SwiftShader (a few frames a second of the game's scene; the page's
    // step= option keeps the game's pace). The rest keeps chromium off the network.
    args: [
      "--use-angle=swiftshader",
      "--enable-unsafe-swiftshader",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
      "--disable-quic",
      ...args,
      ...(process.env.DS_EXTRA_FLAGS ? process.env.DS_EXTRA_FLAGS.split(" ") : []),
    ],
  });
}

// A phone: touch, landscape 844x390 at 3 device pixels per CSS pixel (or upright 390x844).
export async function phonePage(browser, { upright = false } = {}) {
  const context = await browser.newContext({
    viewport: upright ? { width: 390, height: 844 } : { width: 844, height: 390 },
    deviceScaleFactor: 3,
    isMobile: true,
    hasTouch: true,
    locale: "en-US",
  });
  const page = await context.newPage();
  const lines = [];
  page.on("console", (m) => lines.push(`${m.type()}: ${m.text()}`));
  page.on("pageerror", (e) => lines.push(`pageerror: ${e.message}`));
  page.consoleLines = lines;
  return page;
}

export async function waitForGame(page, ms = 30000) {
  await waitFor(() => page.evaluate(() => !!(window.Module && Module.calledRun && Module._ds_frames_drawn() > 0)), ms,
    "the page's first frame");
}

// Answers the bots' tap requests with touch taps until `done()` holds; calls `onTap(n)` after each.
export async function serveTaps(page, done, { maxMs = 180000, onTap = async () => {} } = {}) {
  const end = Date.now() + maxMs;
  let taps = 0;
  while (!(await done())) {
    if (Date.now() > end) throw new Error(`the game did not finish within ${maxMs} ms after ${taps} taps`);
    const next = await page.evaluate(() => (window.dsTapRequests || []).shift() || null);
    if (next) {
      await page.touchscreen.tap(next.x, next.y);
      taps += 1;
      await onTap(taps);
    } else {
      await new Promise((r) => setTimeout(r, 30));
    }
  }
  return taps;
}

// Taps the named widget as a player would, once it is shown and nothing lies over it.
export async function tapWidget(page, name, ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const at = await page.evaluate((n) => {
      if (!Module.ccall("ds_widget_point", "number", ["string"], [n])) return null;
      return { x: Module._ds_widget_x(), y: Module._ds_widget_y() };
    }, name);
    if (at) {
      await page.touchscreen.tap(at.x, at.y);
      await page.waitForTimeout(250);
      return;
    }
    if (Date.now() > end) throw new Error(`the widget ${name} was not there to tap`);
    await page.waitForTimeout(100);
  }
}

// ---- screenshots ----

// Decodes an 8-bit RGB or RGBA PNG (what chromium writes) into { width, height, rgba }.
export function decodePng(buffer) {
  let pos = 8;
  let width = 0, height = 0, colorType = 0;
  const idat = [];
  while (pos < buffer.length) {
    const len = buffer.readUInt32BE(pos);
    const type = buffer.toString("latin1", pos + 4, pos + 8);
    const data = buffer.subarray(pos + 8, pos + 8 + len);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8) throw new Error("only 8-bit PNGs");
      colorType = data[9];
    } else if (type === "IDAT") {
      idat.push(data);
    } else if (type === "IEND") {
      break;
    }
    pos += 12 + len;
  }
  const bpp = colorType === 6 ? 4 : colorType === 2 ? 3 : 0;
  if (!bpp) throw new Error(`PNG colour type ${colorType} not read here`);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * bpp;
  const out = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= bpp ? line[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = v & 255;
    }
    for (let x = 0; x < width; x++) {
      out[(y * width + x) * 4] = line[x * bpp];
      out[(y * width + x) * 4 + 1] = line[x * bpp + 1];
      out[(y * width + x) * 4 + 2] = line[x * bpp + 2];
      out[(y * width + x) * 4 + 3] = bpp === 4 ? line[x * bpp + 3] : 255;
    }
    prev = line;
  }
  return { width, height, rgba: out };
}

// Figures of a picture, over a grid of samples: how many distinct colours, the spread of
// brightness, and the share of felt-green samples inside the rectangle `area` (fractions).
export function pictureFigures(png, area = { x0: 0, y0: 0, x1: 1, y1: 1 }) {
  const { width, height, rgba } = png;
  const colours = new Set();
  let n = 0, sum = 0, sum2 = 0, felt = 0, inArea = 0;
  for (let y = 0; y < height; y += 3) {
    for (let x = 0; x < width; x += 3) {
      const i = (y * width + x) * 4;
      const r = rgba[i], g = rgba[i + 1], b = rgba[i + 2];
      colours.add((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
      const l = 0.299 * r + 0.587 * g + 0.114 * b;
      n += 1;
      sum += l;
      sum2 += l * l;
      const fx = x / width, fy = y / height;
      if (fx >= area.x0 && fx <= area.x1 && fy >= area.y0 && fy <= area.y1) {
        inArea += 1;
        if (g > r + 15 && g > b + 5) felt += 1;
      }
    }
  }
  const mean = sum / n;
  return { colours: colours.size, spread: Math.sqrt(Math.max(0, sum2 / n - mean * mean)), felt: felt / Math.max(1, inArea) };
}

export async function screenshot(page, dir, name) {
  const buffer = await page.screenshot();
  const file = path.join(dir, name);
  writeFileSync(file, buffer);
  return { file, png: decodePng(buffer) };
}
