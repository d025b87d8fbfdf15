// Lays out the browser page's folder from the build's pieces: every file the page loads named by
// its content's hash ("double-six.0123456789abcdef.wasm"), so that browsers and the service worker
// may keep it for good, while the start page, the manifest, the service worker and the privacy
// page keep their names and are asked of the server again at each start. Writes the start page's
// references, the manifest's icons and the service worker's list of files to keep; takes away
// the files of earlier builds. Run by the build:
//
//   node pack-page.mjs --out DIR [--zopfli BIN] --hashed FILE... --named FILE...
//
// --hashed files are renamed by content (the page's module, its data, scripts, style and icons);
// --named files keep their names (index.html, manifest.json, sw.js, privacypolicy.html). In the
// named files, every quoted name of a hashed file ("page.js") becomes its hashed name. With
// --zopfli, the gzip forms are made by that program (the same format, some 5% smaller than zlib's).
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

const args = process.argv.slice(2);
let out = null, zopfli = null;
const hashed = [], named = [];
for (let i = 0, list = null; i < args.length; i++) {
  if (args[i] === "--out") out = args[++i];
  else if (args[i] === "--zopfli") zopfli = args[++i];
  else if (args[i] === "--hashed") list = hashed;
  else if (args[i] === "--named") list = named;
  else if (list) list.push(args[i]);
  else {
    console.error(`pack-page: unexpected ${args[i]}`);
    process.exit(2);
  }
}
if (!out || named.length === 0) {
  console.error("usage: node pack-page.mjs --out DIR [--zopfli BIN] --hashed FILE... --named FILE...");
  process.exit(2);
}

const HASHED = /\.[0-9a-f]{16}\.[a-z0-9]+$/;
const digest = (bytes) => createHash("sha256").update(bytes).digest("hex");

// Writes through a temporary name, so that a server never hands out half a file.
function write(file, bytes) {
  writeFileSync(file + ".partial", bytes);
  renameSync(file + ".partial", file);
}

// The gzip form of `file` (holding `data`): zopfli's where it was given and works, else zlib's best.
function gzip(file, data) {
  if (zopfli) {
    const r = spawnSync(zopfli, ["-c", "--gzip", file], { maxBuffer: 4 * data.length + (1 << 20) });
    if (r.status === 0 && r.stdout.length > 0 && zlib.gunzipSync(r.stdout).equals(data)) return r.stdout;
    console.warn(`pack-page: ${zopfli} did not compress ${path.basename(file)} (${r.error || r.stderr}); zlib does`);
  }
  return zlib.gzipSync(data, { level: 9, memLevel: 9 });
}

// Each file goes with its gzip and brotli forms at their strongest settings, which the services
// send instead of compressing on the fly (brotli to browsers that ask for it, over https).
const COMPRESSIBLE = /\.(js|wasm|data|css|html|json)$/;
function put(name, bytes) {
  const file = path.join(out, name);
  for (const suffix of [".gz", ".br"]) rmSync(file + suffix, { force: true });
  write(file, bytes);
  if (!COMPRESSIBLE.test(name) || bytes.length < 1024) return;
  const data = typeof bytes === "string" ? Buffer.from(bytes) : bytes;
  write(file + ".gz", gzip(file, data));
  write(file + ".br", zlib.brotliCompressSync(data, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
      [zlib.constants.BROTLI_PARAM_LGWIN]: 24,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: data.length,
    },
  }));
}

mkdirSync(out, { recursive: true });
const renamed = new Map(); // plain name -> hashed name
const kept = new Set();
for (const file of hashed) {
  const bytes = readFileSync(file);
  const base = path.basename(file);
  const dot = base.lastIndexOf(".");
  const name = `${base.slice(0, dot)}.${digest(bytes).slice(0, 16)}${base.slice(dot)}`;
  renamed.set(base, name);
  kept.add(name);
  put(name, bytes);
}

// The quoted plain names in a named file, replaced by the hashed ones.
function withHashedNames(text) {
  return text.replace(/"([A-Za-z0-9_.-]+)"/g, (whole, name) => (renamed.has(name) ? `"${renamed.get(name)}"` : whole));
}

const texts = new Map();
let worker = null;
for (const file of named) {
  const base = path.basename(file);
  if (base === "sw.js") {
    worker = file;
    continue;
  }
  texts.set(base, withHashedNames(readFileSync(file, "utf8")));
}
for (const [name, text] of texts) {
  put(name, text);
  kept.add(name);
}

// The service worker keeps every file but itself; its version names the whole set, so that any
// change to any file makes a new worker that the browser installs at the next start.
if (worker) {
  // The launchers' icons are fetched by the browser when the page is installed, not kept.
  const files = ["index.html", ...[...texts.keys()].filter((n) => n !== "index.html"),
    ...[...renamed.values()].filter((n) => !/^(icon-(maskable-)?512|apple-touch-icon)\./.test(n))];
  const version = digest(files.map((n) => `${n} ${digest(readFileSync(path.join(out, n)))}`).join("\n")).slice(0, 16);
  const source = readFileSync(worker, "utf8");
  if (!source.includes('"@FILES@"') || !source.includes("@VERSION@")) {
    console.error(`pack-page: ${worker} has no "@FILES@" or @VERSION@ to fill in`);
    process.exit(1);
  }
  put("sw.js", source.replace('"@FILES@"', JSON.stringify(files)).replace("@VERSION@", version));
  kept.add("sw.js");
}

// Earlier builds' hashed files, and the unhashed names that builds before hashing wrote.
for (const name of readdirSync(out)) {
  const original = name.replace(/\.(gz|br)$/, "");
  if (kept.has(original)) continue;
  const plain = original.replace(/\.[0-9a-f]{16}(\.[a-z0-9]+)$/, "$1");
  if (HASHED.test(original) || renamed.has(plain) || name.endsWith(".partial")) {
    rmSync(path.join(out, name), { force: true });
  }
}
