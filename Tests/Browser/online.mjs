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
import { mkdirSync } from "node:fs";
import path from "node:path";
import { pageTestOptions, readCommandLine } from "./command-line.mjs";
import { startServices } from "./harness.mjs";
import { playPrivateMatch } from "./online-match.mjs";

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
const services = await startServices(path.resolve(values.services), path.resolve(values.page));
let failures;
try {
  ({ failures } = await playPrivateMatch({ base: services.base, sim: path.resolve(values.sim), speed: values.speed,
    step: values.step, out: values.out }));
} finally {
  await services.stop();
}
if (failures.length) {
  console.log(`browser online test: ${failures.length} failed`);
  process.exit(1);
}
console.log(`browser online test: passed in ${((Date.now() - started) / 1000).toFixed(1)} s`);
