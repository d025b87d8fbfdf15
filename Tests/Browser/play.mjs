// The browser page on a phone, end to end: served by a real double-six-services on loopback,
// opened in Debian's chromium in a phone's emulation, a one-player game played to its winner
// with touch taps, and the page held upright. Screenshots are kept and checked.
//
// The game is played without a network: the page is opened once, its service worker keeps its
// files, the network goes away, and the page starts again from what was kept. Offline, a private
// match says there is no internet connection. Back online, a new build put on the server is the
// page that runs at the next start, and what the worker keeps from then on.
//
//   node Tests/Browser/play.mjs --services BIN --page DIR [--out DIR]
//
// Exits 0 when every check holds; otherwise prints what failed and exits 1.
import { cpSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createHash } from "node:crypto";
import os from "node:os";
import path from "node:path";

import { pageTestOptions, readCommandLine } from "./command-line.mjs";
import { launch, phonePage, tapWidget, pictureFigures, screenshot, serveTaps, startServices, waitForGame } from "./harness.mjs";

const values = readCommandLine(
  "Tests/Browser/play.mjs",
  "Plays the page on a phone in Debian's chromium against the computer, served by a double-six-services on\n" +
    "loopback, and checks its screenshots; exits 1 when a check fails.",
  pageTestOptions,
);
mkdirSync(values.out, { recursive: true });

const failures = [];
function check(ok, what) {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(what);
}

// A picture that is more than a flat fill: several colours and some spread of brightness.
function notBlank(shot, what) {
  const f = pictureFigures(shot.png);
  check(f.colours >= 40 && f.spread >= 8, `${what} is not blank (${f.colours} colours, spread ${f.spread.toFixed(1)})`);
  return f;
}


// Waits until the page's service worker controls it and has kept the file `name` (any file of
// the page's when null); false after `ms`.
async function workerKeeps(page, name = null, ms = 30000) {
  return page.evaluate(
    async ({ name, ms }) => {
      const end = Date.now() + ms;
      while (Date.now() < end) {
        if (navigator.serviceWorker && navigator.serviceWorker.controller) {
          const keys = await caches.keys();
          const url = new URL(name || "index.html", location.href).href;
          for (const key of keys) {
            if (await (await caches.open(key)).match(url)) return true;
          }
        }
        await new Promise((r) => setTimeout(r, 100));
      }
      return false;
    },
    { name, ms },
  );
}

// Puts a new build on the server in `root`, as the build would lay it out: the page's script
// changed (so its name, which carries its content's hash), and the start page and the worker
// naming the new one. Returns the new script's name.
function putNewBuild(root) {
  const old = readdirSync(root).find((n) => /^page\.[0-9a-f]{16}\.js$/.test(n));
  const bytes = readFileSync(path.join(root, old), "utf8") + '\nwindow.dsBuild = "next";\n';
  const name = `page.${createHash("sha256").update(bytes).digest("hex").slice(0, 16)}.js`;
  writeFileSync(path.join(root, name), bytes);
  for (const f of ["index.html", "sw.js"]) {
    const file = path.join(root, f);
    for (const packed of [".gz", ".br"]) rmSync(file + packed, { force: true });
    writeFileSync(file, readFileSync(file, "utf8").replaceAll(old, name).replace(/const VERSION = "([0-9a-f]+)"/, 'const VERSION = "$1-next"'));
  }
  return name;
}

// The page is served from a copy, which the last check changes.
const root = mkdtempSync(path.join(os.tmpdir(), "ds-page-"));
cpSync(path.resolve(values.page), root, { recursive: true });
const services = await startServices(path.resolve(values.services), root);
const browser = await launch();
try {
  // Landscape, without a network: a whole game against the computer, every tap a touch.
  {
    const page = await phonePage(browser);
    const context = page.context();
    await page.goto(`${services.base}/?dpr=1`);
    await waitForGame(page);
    check(await workerKeeps(page), "the service worker keeps the page after its first start");
    await context.setOffline(true);
    await page.goto(`${services.base}/?autoplay=one&taps=page&dpr=1&step=${values.step}`);
    await waitForGame(page);
    check(await page.evaluate(() => !navigator.onLine), "the page started again with no network");
    await page.waitForTimeout(500);
    notBlank(await screenshot(page, values.out, "phone-menu.png"), "the menu");
    let midGame = null;
    let wake = null;
    const games = () => page.evaluate(() => Module._ds_games_finished());
    const taps = await serveTaps(page, async () => (await games()) >= 1, {
      onTap: async (n) => {
        if (n === 20) {
          midGame = await screenshot(page, values.out, "phone-mid-game.png");
          wake = await page.evaluate(() => window.dsWakeLock());
        }
      },
    });
    check(taps >= 15, `the game took ${taps} touch taps`);
    check(midGame !== null, "a mid-game screenshot was taken");
    if (midGame) notBlank(midGame, "mid-game");
    check(wake && wake.wanted, "the screen is kept awake during a game");
    const buzzes = await page.evaluate(() => window.dsVibrations);
    check(buzzes >= 10 && buzzes <= taps, `taken taps vibrate (${buzzes} of ${taps} taps)`);
    await page.waitForTimeout(800);
    notBlank(await screenshot(page, values.out, "phone-winner.png"), "the winner");
    const errors = page.consoleLines.filter((l) => l.startsWith("pageerror"));
    check(errors.length === 0, `no page errors${errors.length ? ": " + errors.join(" | ") : ""}`);

    // Still offline, a player who asks for a private match is told there is no connection.
    const menu = await context.newPage();
    await menu.goto(`${services.base}/?dpr=1`);
    await waitForGame(menu);
    check(await menu.evaluate(() => !window.dsWakeLock().wanted), "the screen may sleep on the menu");
    // The privacy button opens the policy where the page came from (kept for offline reading too).
    const [policy] = await Promise.all([context.waitForEvent("page"), tapWidget(menu, "PrivacyButton")]);
    await policy.waitForLoadState();
    check(policy.url() === `${services.base}/privacypolicy.html`, `the privacy button opens ${policy.url()}`);
    check(/privacy/i.test(await policy.title()), "the privacy policy is shown offline");
    await policy.close();
    for (const name of ["Option2", "Option4", "PlayButton"]) await tapWidget(menu, name);
    const message = () => menu.evaluate(() => Module.ccall("ds_message_text", "string", [], []));
    const end = Date.now() + 10000;
    while ((await message()) === "" && Date.now() < end) await menu.waitForTimeout(100);
    const said = await message();
    check(said === "No internet connection", `a private match offline says "${said}"`);
    await menu.close();

    // Back online, with a new build on the server: the next start runs it, and the worker keeps it.
    await context.setOffline(false);
    const script = putNewBuild(root);
    await page.goto(`${services.base}/?dpr=1`);
    await waitForGame(page);
    check((await page.evaluate(() => window.dsBuild)) === "next", "the next start online runs the server's new page");
    check(await workerKeeps(page, script), "the service worker keeps the new page");
    await context.setOffline(true);
    await page.reload();
    await waitForGame(page);
    check((await page.evaluate(() => window.dsBuild)) === "next", "offline, the page starts as the new build");
    await context.close();
  }

  // Upright: the table stays in view (felt across the middle of the screen) in the menu and in a game.
  {
    const page = await phonePage(browser, { upright: true });
    await page.goto(`${services.base}/?autoplay=one&taps=page&dpr=1&step=${values.step}`);
    await waitForGame(page);
    await page.waitForTimeout(500);
    notBlank(await screenshot(page, values.out, "phone-upright-menu.png"), "the upright menu");
    await serveTaps(page, async () => false, {
      maxMs: 60000,
      onTap: async (n) => {
        if (n === 12) throw Object.assign(new Error("enough"), { enough: true });
      },
    }).catch((e) => {
      if (!e.enough) throw e;
    });
    await page.waitForTimeout(1500);
    const shot = await screenshot(page, values.out, "phone-upright-game.png");
    const f = notBlank(shot, "the upright game");
    const middle = pictureFigures(shot.png, { x0: 0.1, y0: 0.3, x1: 0.9, y1: 0.7 });
    check(middle.felt >= 0.25, `the table is in view upright (${(middle.felt * 100).toFixed(0)}% felt in the middle)`);
    void f;
    await page.context().close();
  }
} catch (e) {
  failures.push(String(e.stack || e));
  console.log(`FAIL ${e.stack || e}`);
} finally {
  await browser.close();
  await services.stop();
  rmSync(root, { recursive: true, force: true });
}
if (failures.length) {
  console.log(`browser tests: ${failures.length} failed; screenshots in ${values.out}`);
  process.exit(1);
}
console.log(`browser tests: all passed; screenshots in ${values.out}`);
