// An online private match between the browser page on a phone and a headless double-six-sim
// host, through a real double-six-services on loopback: the sim hosts and prints its join code,
// the page's player taps online, private, the code on the keypad and Play with touch taps, both
// devices play the game to its end, and the table the page ends with is the host's. The page's
// player then taps Back, which the host sees as the other device leaving.
//
//   node Tests/Browser/online.mjs --services BIN --sim BIN --page DIR [--out DIR] [--step S] [--speed N]
//
// The two devices need not keep the same pace (a received choice waits until its device has
// come to it), so the host runs at --speed N times the wall clock and the page advances --step
// game seconds per drawn frame: software WebGL draws only a dozen frames a second at one device
// pixel per CSS pixel, so the page draws at half that here (a phone's picture scaled up). The
// relay's heartbeats and timeouts stay on the wall clock. Environment: DS_DPR (the page's pixel
// ratio, default 0.5), DS_ONLINE_MS (the longest the game may take, default 150000),
// DS_EXTRA_FLAGS (more chromium flags).
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { pageTestOptions, readCommandLine } from "./command-line.mjs";
import { launch, phonePage, tapWidget, screenshot, serveTaps, startServices, waitForGame } from "./harness.mjs";

const values = readCommandLine(
  "Tests/Browser/online.mjs",
  "Plays an online private match between the page on a phone in Debian's chromium (joining by the keypad)\n" +
    "and a headless double-six-sim host, through a double-six-services on loopback; exits 1 when a check fails.",
  {
    ...pageTestOptions,
    sim: { value: "BIN", help: "the double-six-sim program", required: true },
    speed: {
      value: "N", help: "the host's frames of game time per frame of wall clock, 1 to 100", default: "6",
      check: (v) => /^[0-9]+$/.test(v) && Number(v) >= 1 && Number(v) <= 100, valid: "a whole number from 1 to 100",
    },
  },
);
mkdirSync(values.out, { recursive: true });
const started = Date.now();
const seconds = () => ((Date.now() - started) / 1000).toFixed(1);

const failures = [];
function check(ok, what) {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(what);
}


// The table of the host's last "finished" trace event, as the page reports its own.
function hostTable(traceFile) {
  let table = null;
  for (const line of readFileSync(traceFile, "utf8").split("\n")) {
    if (!line.includes('"ev":"finished"')) continue;
    const e = JSON.parse(line);
    table = { hands: e.hands, boneYard: e.boneYard, line: e.line.map((t) => t.tile) };
  }
  return table;
}

const workDir = mkdtempSync(path.join(os.tmpdir(), "ds-online-"));
const traceFile = path.join(workDir, "host.jsonl");
const browserLog = [];
const services = await startServices(path.resolve(values.services), path.resolve(values.page));
const browser = await launch({ browserLog });
let host = null, page = null, progress = null, crashed = false;
let hostOut = "", hostErr = "";
try {
  host = spawn(path.resolve(values.sim), ["--online", "--services", services.base, "--private", "--seed", "11",
    "--name", "Host", "--speed", values.speed, "--timeout", "300", "--trace", traceFile],
  { stdio: ["ignore", "pipe", "pipe"] });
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
  console.log(`${seconds()} s: the host's join code: ${code}`);

  page = await phonePage(browser);
  page.on("crash", () => {
    crashed = true;
  });
  await page.goto(`${services.base}/?autoplay=online&taps=page&dpr=${process.env.DS_DPR || 0.5}&step=${values.step}`);
  await waitForGame(page);
  console.log(`${seconds()} s: the page's first frame`);
  // The menu as a player works it: online, a private match, the code on the keypad, Play.
  for (const name of ["Option2", "Option4", "OpenKeypad", ...[...code].map((c) => `Key ${c}`), "KeypadDone", "PlayButton"]) {
    await tapWidget(page, name);
  }
  const gameStart = Date.now();
  // What the page does meanwhile, for reading a failure: frames drawn, its memory, the state.
  progress = setInterval(() => {
    page
      .evaluate(() => [Module._ds_frames_drawn(), Module._ds_game_state(), Module.HEAP8.length])
      .then(([frames, state, heap]) =>
        console.log(`${seconds()} s: page frames ${frames}, state ${state}, heap ${(heap / 1048576).toFixed(0)} MiB`))
      .catch(() => {});
  }, 10000);
  const state = () => page.evaluate(() => Module._ds_game_state());
  let shot = false;
  const taps = await serveTaps(page, async () => (await state()) === 2, {
    maxMs: Number(process.env.DS_ONLINE_MS || 150000),
    onTap: async (n) => {
      if (n === 6 && !shot) {
        shot = true;
        await screenshot(page, values.out, "phone-online.png");
      }
    },
  });
  clearInterval(progress);
  console.log(`${seconds()} s: the page shows the winner; the game took ${((Date.now() - gameStart) / 1000).toFixed(1)} s`);
  check(taps >= 3, `the page made its choices in the match with ${taps} touch taps`);
  await screenshot(page, values.out, "phone-online-winner.png");

  // Both devices must have played the same game: the same hands, boneyard and line.
  const pageTable = JSON.parse(await page.evaluate(() => Module.ccall("ds_table_json", "string", [], [])));
  let theirs = null;
  for (const end = Date.now() + 10000; !theirs && Date.now() < end;) {
    theirs = hostTable(traceFile);
    if (!theirs) await new Promise((r) => setTimeout(r, 100));
  }
  check(theirs !== null, "the host's trace has the end of the game");
  check(JSON.stringify(pageTable) === JSON.stringify(theirs),
    `the page ends with the host's table (page ${JSON.stringify(pageTable)}, host ${JSON.stringify(theirs)})`);

  // The player leaves the winner's screen; the host sees the other device go and ends.
  await tapWidget(page, "BackButton");
  let timer = null;
  const exit = await Promise.race([hostExit, new Promise((r) => (timer = setTimeout(() => r("timeout"), 30000)))]);
  clearTimeout(timer);
  check(exit === 0, `the host finished the game (exit ${exit})${exit === 0 ? "" : ": " + hostErr.trim()}`);
  check(/winner [01]/.test(hostOut), `the host saw a winner (${(hostOut.match(/winner [01]/) || ["none"])[0]})`);
  console.log(`${seconds()} s: the host ended`);
} catch (e) {
  failures.push(String(e.stack || e));
  console.log(`FAIL ${e.stack || e}`);
} finally {
  clearInterval(progress);
  if (failures.length) {
    if (crashed) console.log("the page's renderer crashed");
    if (page) console.log(`the page's console, last lines:\n  ${page.consoleLines.slice(-30).join("\n  ")}`);
    console.log(`the host's output:\n${hostOut}${hostErr}`);
    console.log(`chromium's output, last lines:\n  ${browserLog.slice(-40).join("\n  ")}`);
  }
  if (host && host.exitCode === null) host.kill("SIGTERM");
  await browser.close();
  await services.stop();
  rmSync(workDir, { recursive: true, force: true });
}
if (failures.length) {
  console.log(`browser online test: ${failures.length} failed`);
  process.exit(1);
}
console.log(`browser online test: passed in ${seconds()} s`);
