// The browser page on a phone, end to end: served by a real double-six-services on loopback,
// opened in Debian's chromium in a phone's emulation, a one-player game played to its winner
// with touch taps, and the page held upright. Screenshots are kept and checked.
//
//   node Tests/Browser/play.mjs --services BIN --page DIR [--out DIR]
//
// Exits 0 when every check holds; otherwise prints what failed and exits 1.
import { mkdirSync } from "node:fs";
import path from "node:path";

import { pageTestOptions, readCommandLine } from "./command-line.mjs";
import { launch, phonePage, pictureFigures, screenshot, serveTaps, startServices, waitForGame } from "./harness.mjs";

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

const services = await startServices(path.resolve(values.services), path.resolve(values.page));
const browser = await launch();
try {
  // Landscape: a whole game against the computer, every tap a touch.
  {
    const page = await phonePage(browser);
    await page.goto(`${services.base}/?autoplay=one&taps=page&dpr=1&step=${values.step}`);
    await waitForGame(page);
    await page.waitForTimeout(500);
    notBlank(await screenshot(page, values.out, "phone-menu.png"), "the menu");
    let midGame = null;
    const games = () => page.evaluate(() => Module._ds_games_finished());
    const taps = await serveTaps(page, async () => (await games()) >= 1, {
      onTap: async (n) => {
        if (n === 20) midGame = await screenshot(page, values.out, "phone-mid-game.png");
      },
    });
    check(taps >= 15, `the game took ${taps} touch taps`);
    check(midGame !== null, "a mid-game screenshot was taken");
    if (midGame) notBlank(midGame, "mid-game");
    await page.waitForTimeout(800);
    notBlank(await screenshot(page, values.out, "phone-winner.png"), "the winner");
    const errors = page.consoleLines.filter((l) => l.startsWith("pageerror"));
    check(errors.length === 0, `no page errors${errors.length ? ": " + errors.join(" | ") : ""}`);
    await page.context().close();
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
}
if (failures.length) {
  console.log(`browser tests: ${failures.length} failed; screenshots in ${values.out}`);
  process.exit(1);
}
console.log(`browser tests: all passed; screenshots in ${values.out}`);
