// An online private match between the page on a phone in chromium and a headless double-six-sim
// host, through the services at `base` (one double-six-services on loopback, or a TLS front
// before several): the sim hosts and prints its join code, the page's player taps online,
// private, the code on the keypad and Play with touch taps, both devices play the game to its
// end, and the table the page ends with is the host's. The page's player then taps Back, which
// the host sees as the other device leaving. Shared by Tests/Browser/online.mjs and
// Tests/Front/front.mjs.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { launch, phonePage, tapWidget, screenshot, serveTaps, waitForGame } from "./harness.mjs";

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

// Plays the match and prints a line per check; returns the checks that failed (empty: passed)
// and what the host wrote on stderr.
// `simArgs` go to the host besides its own; `chromiumArgs` to chromium; `shots` names the two
// screenshots (during the game, at its end).
export async function playPrivateMatch({ base, sim, simArgs = [], speed, step, out, chromiumArgs = [],
  shots = ["phone-online.png", "phone-online-winner.png"] }) {
  const started = Date.now();
  const seconds = () => ((Date.now() - started) / 1000).toFixed(1);
  const failures = [];
  const check = (ok, what) => {
    console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
    if (!ok) failures.push(what);
  };
  const workDir = mkdtempSync(path.join(os.tmpdir(), "ds-online-"));
  const traceFile = path.join(workDir, "host.jsonl");
  const browserLog = [];
  const browser = await launch({ browserLog, args: chromiumArgs });
  let host = null, page = null, progress = null, crashed = false;
  let hostOut = "", hostErr = "";
  try {
    host = spawn(sim, ["--online", "--services", base, "--private", "--seed", "11", "--name", "Host", "--speed",
      speed, "--timeout", "300", "--trace", traceFile, ...simArgs], { stdio: ["ignore", "pipe", "pipe"] });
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
        } else if (host.exitCode !== null) {
          clearTimeout(timer);
          reject(new Error(`the host ended (status ${host.exitCode}) before it printed a join code: ${hostErr.trim()}`));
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
    await page.goto(`${base}/?autoplay=online&taps=page&dpr=${process.env.DS_DPR || 0.5}&step=${step}`);
    await waitForGame(page);
    console.log(`${seconds()} s: the page's first frame`);
    // The menu as a player works it: online, a private match, the code on the keypad, Play.
    for (const name of ["Option2", "Option4", "OpenKeypad", ...[...code].map((c) => `Key ${c}`), "KeypadDone",
      "PlayButton"]) {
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
          await screenshot(page, out, shots[0]);
        }
      },
    });
    clearInterval(progress);
    console.log(`${seconds()} s: the page shows the winner; the game took ${((Date.now() - gameStart) / 1000).toFixed(1)} s`);
    check(taps >= 3, `the page made its choices in the match with ${taps} touch taps`);
    await screenshot(page, out, shots[1]);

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
    rmSync(workDir, { recursive: true, force: true });
  }
  return { failures, hostErr };
}
