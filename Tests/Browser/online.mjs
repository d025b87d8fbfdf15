// An online private match between the browser page on a phone and a headless double-six-sim
// host, through a real double-six-services on loopback: the sim hosts and prints its join code,
// the page's player taps online, private, the code on the keypad and Play with touch taps, and
// both devices play the game to its end.
//
//   node Tests/Browser/online.mjs --services BIN --sim BIN --page DIR [--out DIR]
import { spawn } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { parseArgs } from "node:util";

import { launch, phonePage, screenshot, serveTaps, startServices, waitForGame } from "./harness.mjs";

const { values } = parseArgs({
  options: {
    services: { type: "string" },
    sim: { type: "string" },
    page: { type: "string" },
    out: { type: "string", default: "build/web/screenshots" },
    step: { type: "string", default: "0.4" },
  },
});
if (!values.services || !values.sim || !values.page) {
  console.error("usage: node Tests/Browser/online.mjs --services BIN --sim BIN --page DIR [--out DIR] [--step S]");
  process.exit(2);
}
mkdirSync(values.out, { recursive: true });

const failures = [];
function check(ok, what) {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(what);
}

// Taps the named widget as a player would, once it is shown and nothing lies over it.
async function tapWidget(page, name, ms = 20000) {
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

const services = await startServices(path.resolve(values.services), path.resolve(values.page));
const browser = await launch();
let host = null;
try {
  host = spawn(path.resolve(values.sim), ["--online", "--services", services.base, "--private", "--seed", "11",
    "--name", "Host"], { stdio: ["ignore", "pipe", "pipe"] });
  let hostOut = "", hostErr = "";
  host.stdout.on("data", (d) => (hostOut += d));
  host.stderr.on("data", (d) => (hostErr += d));
  const hostExit = new Promise((resolve) => host.once("exit", (code) => resolve(code)));
  const code = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the host printed no join code: ${hostOut} ${hostErr}`)), 30000);
    const look = () => {
      const m = hostOut.match(/join code: ([A-Z0-9]{6})/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      } else {
        setTimeout(look, 100);
      }
    };
    look();
  });
  console.log(`the host's join code: ${code}`);

  const page = await phonePage(browser);
  await page.goto(`${services.base}/?autoplay=online&taps=page&dpr=${process.env.DS_DPR || 1}&step=${values.step}`);
  await waitForGame(page);
  // The menu as a player works it: online, a private match, the code on the keypad, Play.
  for (const name of ["Option2", "Option4", "OpenKeypad", ...[...code].map((c) => `Key ${c}`), "KeypadDone", "PlayButton"]) {
    await tapWidget(page, name);
  }
  const state = () => page.evaluate(() => Module._ds_game_state());
  let shot = false;
  const taps = await serveTaps(page, async () => (await state()) === 2, {
    maxMs: Number(process.env.DS_ONLINE_MS || 400000),
    onTap: async (n) => {
      if (n === 6 && !shot) {
        shot = true;
        await screenshot(page, values.out, "phone-online.png");
      }
    },
  });
  check(taps >= 3, `the page made its choices in the match with ${taps} touch taps`);
  await screenshot(page, values.out, "phone-online-winner.png");
  const exit = await Promise.race([hostExit, new Promise((r) => setTimeout(() => r("timeout"), 30000))]);
  check(exit === 0, `the host finished the game (exit ${exit})${exit === 0 ? "" : ": " + hostErr.trim()}`);
  check(/winner [01]/.test(hostOut), `the host saw a winner (${(hostOut.match(/winner [01]/) || ["none"])[0]})`);
  await page.context().close();
} catch (e) {
  failures.push(String(e.stack || e));
  console.log(`FAIL ${e.stack || e}`);
} finally {
  if (host && host.exitCode === null) host.kill("SIGTERM");
  await browser.close();
  await services.stop();
}
if (failures.length) {
  console.log(`browser online test: ${failures.length} failed`);
  process.exit(1);
}
console.log("browser online test: passed");
