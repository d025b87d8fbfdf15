// The browser tests' command lines, read as the project's programs read theirs: --help prints the
// usage and every option to standard output and exits 0; an unknown option, a missing value or a
// value that is not valid is refused on standard error, naming the option, with exit status 2.
import { parseArgs } from "node:util";

// options: { name: { value: "BIN", help: "...", default?: "...", required?: true,
//                    check?: (text) => boolean, valid?: "what a valid value is" } }
// Returns the values by name.
export function readCommandLine(program, about, options) {
  const names = Object.keys(options);
  const usage =
    `usage: node ${program}` +
    names.map((n) => (options[n].required ? ` --${n} ${options[n].value}` : ` [--${n} ${options[n].value}]`)).join("");
  const argv = process.argv.slice(2);
  if (argv.includes("--help") || argv.includes("-h")) {
    console.log(`${usage}\n\n${about}\n`);
    for (const n of names) {
      const o = options[n];
      const left = `  --${n} ${o.value}`.padEnd(22);
      console.log(`${left}${o.help}${o.default !== undefined ? ` (default ${o.default})` : ""}`);
    }
    console.log(`${"  --help".padEnd(22)}print this and exit`);
    process.exit(0);
  }
  const refuse = (why) => {
    console.error(`${program}: ${why}\n${usage}\n(node ${program} --help describes every option)`);
    process.exit(2);
  };
  let values;
  try {
    const parsed = {};
    for (const n of names) {
      parsed[n] = { type: "string" };
      if (options[n].default !== undefined) parsed[n].default = options[n].default;
    }
    ({ values } = parseArgs({ args: argv, options: parsed, strict: true, allowPositionals: false }));
  } catch (e) {
    refuse(e.message);
  }
  for (const n of names) {
    const o = options[n];
    if (o.required && !values[n]) refuse(`--${n} ${o.value} is needed`);
    if (values[n] !== undefined && o.check && !o.check(values[n])) {
      refuse(`--${n} '${values[n]}' is not valid: it takes ${o.valid}`);
    }
  }
  return values;
}

// A number from lo to hi, written plainly ("0.4", "6").
export function numberFrom(lo, hi) {
  return (text) => /^[0-9]+(\.[0-9]+)?$/.test(text) && Number(text) >= lo && Number(text) <= hi;
}

// The options every page test takes: the services program, the built page, where the
// screenshots go, and the page's game seconds per drawn frame (software rendering draws a few
// frames a second).
export const pageTestOptions = {
  services: { value: "BIN", help: "the double-six-services program", required: true },
  page: { value: "DIR", help: "the built page (build/web/page)", required: true },
  out: { value: "DIR", help: "where the screenshots go", default: "build/web/screenshots" },
  step: {
    value: "S", help: "the page's game seconds per drawn frame, 0.01 to 1", default: "0.4",
    check: numberFrom(0.01, 1), valid: "a number from 0.01 to 1",
  },
};
