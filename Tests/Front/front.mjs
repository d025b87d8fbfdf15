// The TLS front of Packaging/nginx-double-six.conf, played through: a certificate made here with
// openssl, Redis, two double-six-services instances behind Debian's nginx on loopback (the
// recipe's own file, with this run's ports and certificate put in), then an online private match
// between the page on a phone in chromium over https (the certificate trusted for this run only)
// and a headless double-six-sim host over https and wss, through the front. Before the match it
// checks the front from outside: the page and the HTTP interface over https, a forwarded address
// believed by the services, the plain port sending players to https, and the desktop client
// refusing the front's certificate without the CA that made it.
//
//   node Tests/Front/front.mjs --services BIN --sim BIN --page DIR [--out DIR] [--step S] [--speed N]
//
// Exits 0 when every check holds, 1 when one fails, and 0 with "skipped: REASON" when nginx,
// openssl or redis-server is missing (tools/setup installs them).
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { pageTestOptions, readCommandLine } from "../Browser/command-line.mjs";
import { freePort } from "../Browser/harness.mjs";
import { playPrivateMatch } from "../Browser/online-match.mjs";

const values = readCommandLine(
  "Tests/Front/front.mjs",
  "Plays an online match between the page in chromium (https) and double-six-sim (https, wss) through\n" +
    "nginx terminating TLS in front of two double-six-services on one Redis; exits 1 when a check fails.",
  {
    ...pageTestOptions,
    sim: { value: "BIN", help: "the double-six-sim program", required: true },
    speed: {
      value: "N", help: "the host's frames of game time per frame of wall clock, 1 to 100", default: "6",
      check: (v) => /^[0-9]+$/.test(v) && Number(v) >= 1 && Number(v) <= 100, valid: "a whole number from 1 to 100",
    },
  },
);
const here = path.dirname(fileURLToPath(import.meta.url));
const recipe = path.join(here, "..", "..", "Packaging", "nginx-double-six.conf");
const started = Date.now();
const seconds = () => ((Date.now() - started) / 1000).toFixed(1);

function which(name, extra = []) {
  for (const dir of [...(process.env.PATH || "").split(":"), ...extra]) {
    const candidate = path.join(dir, name);
    if (spawnSync("test", ["-x", candidate]).status === 0) return candidate;
  }
  return null;
}
const nginx = which("nginx", ["/usr/sbin", "/sbin"]);
const openssl = which("openssl");
const redisServer = which("redis-server", ["/usr/bin", "/usr/sbin"]);
for (const [name, found] of [["nginx", nginx], ["openssl", openssl], ["redis-server", redisServer]]) {
  if (!found) {
    console.log(`front test: skipped: no ${name} on this machine (tools/setup installs Debian's ${name})`);
    process.exit(0);
  }
}
mkdirSync(values.out, { recursive: true });

const failures = [];
function check(ok, what) {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures.push(what);
}

const work = mkdtempSync(path.join(os.tmpdir(), "ds-front-"));
const file = (name) => path.join(work, name);
const children = [];
function start(name, program, args, env = {}) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "pipe"] });
  child.log = "";
  child.stdout.on("data", (d) => (child.log += d));
  child.stderr.on("data", (d) => (child.log += d));
  child.name = name;
  children.push(child);
  return child;
}
async function until(test, ms, what) {
  for (const end = Date.now() + ms; ;) {
    try {
      if (await test()) return;
    } catch {
      // not yet
    }
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// An https request through the front, trusting this run's CA; resolves with status, headers, body.
function request(url, { ca, method = "GET", headers = {}, body = null } = {}) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { ca, method, headers: { ...(body ? { "Content-Type": "application/json" } : {}),
      ...headers }, timeout: 10000 }, (res) => {
      let text = "";
      res.on("data", (d) => (text += d));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on("error", reject);
    req.on("timeout", () => req.destroy(new Error(`no answer from ${url}`)));
    req.end(body ? JSON.stringify(body) : undefined);
  });
}
const get = (url, options = {}) => request(url, options);

let exitCode = 0;
try {
  // A CA of this run and the front's certificate for 127.0.0.1 and localhost, signed by it.
  const ssl = (...args) => execFileSync(openssl, args, { cwd: work, stdio: ["ignore", "ignore", "pipe"] });
  ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Double Six test CA",
    "-keyout", "ca.key", "-out", "ca.pem", "-addext", "basicConstraints=critical,CA:TRUE",
    "-addext", "keyUsage=critical,keyCertSign");
  ssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", "front.key", "-out", "front.csr");
  writeFileSync(file("front.ext"), "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
  ssl("x509", "-req", "-in", "front.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
    "-extfile", "front.ext", "-out", "front.pem");
  const ca = readFileSync(file("ca.pem"));
  // Chromium trusts exactly this certificate's key for the run, and nothing else that is untrusted.
  const spki = execFileSync("sh", ["-c",
    `${openssl} x509 -in front.pem -pubkey -noout | ${openssl} pkey -pubin -outform der | ` +
    `${openssl} dgst -sha256 -binary | base64`], { cwd: work, encoding: "utf8" }).trim();

  const [redisPort, portA, portB, front, frontA, frontB, plain] = await Promise.all(
    Array.from({ length: 7 }, () => freePort()));
  const origin = `https://127.0.0.1:${front}`;

  start("redis", redisServer, ["--port", String(redisPort), "--bind", "127.0.0.1", "--save", "", "--appendonly",
    "no", "--dir", work]);
  await until(() => {
    const r = spawnSync("redis-cli", ["-p", String(redisPort), "ping"], { encoding: "utf8" });
    return r.stdout && r.stdout.trim() === "PONG";
  }, 15000, "redis-server to answer");

  // The two instances, as the recipe starts them: each names its own port of the front.
  const secret = "front-test-secret-0123456789abcdef0123";
  const instance = (name, port, relayPort) => {
    mkdirSync(file(`state-${name}`));
    return start(`instance ${name}`, path.resolve(values.services), ["--port", String(port), "--redis",
      `127.0.0.1:${redisPort}`, "--web-root", path.resolve(values.page), "--state-dir", file(`state-${name}`),
      "--public-address", `https://127.0.0.1:${relayPort}`, "--allowed-origins", origin,
      "--trusted-proxy", "127.0.0.1", "--limit-code-misses-per-address", "2/60"], { DS_TOKEN_SECRET: secret });
  };
  const a = instance("A", portA, frontA);
  const b = instance("B", portB, frontB);

  // The recipe with this run's ports, certificate and loopback addresses in place of its own.
  let site = readFileSync(recipe, "utf8");
  const put = (from, to) => {
    if (!site.includes(from)) throw new Error(`the recipe ${recipe} no longer holds '${from}'`);
    site = site.split(from).join(to);
  };
  put("listen 443 ssl;", `listen 127.0.0.1:${front} ssl;`);
  put("listen 8441 ssl;", `listen 127.0.0.1:${frontA} ssl;`);
  put("listen 8442 ssl;", `listen 127.0.0.1:${frontB} ssl;`);
  put("listen 80;", `listen 127.0.0.1:${plain};`);
  site = site.replace(/^\s*listen \[::\]:\d+( ssl)?;\n/gm, "");
  put("127.0.0.1:8081", `127.0.0.1:${portA}`);
  put("127.0.0.1:8082", `127.0.0.1:${portB}`);
  put("/etc/ssl/certs/game.example.com.pem", file("front.pem"));
  put("/etc/ssl/private/game.example.com.key", file("front.key"));
  writeFileSync(file("double-six.conf"), site);
  mkdirSync(file("temp"));
  writeFileSync(file("nginx.conf"), [
    ...(process.getuid && process.getuid() === 0 ? ["user root;"] : []),
    "daemon off;", "worker_processes 1;", `pid ${file("nginx.pid")};`, `error_log ${file("error.log")} warn;`,
    "events { worker_connections 512; }",
    "http {",
    `  access_log ${file("access.log")};`,
    ...["client_body", "proxy", "fastcgi", "uwsgi", "scgi"].map((t) => `  ${t}_temp_path ${file("temp")}/${t};`),
    `  include ${file("double-six.conf")};`,
    "}", ""].join("\n"));
  const tested = spawnSync(nginx, ["-t", "-p", work, "-e", file("error.log"), "-c", file("nginx.conf")],
    { encoding: "utf8" });
  check(tested.status === 0, `nginx takes the recipe (nginx -t): ${(tested.stderr || "").trim().split("\n").pop()}`);
  if (tested.status !== 0) throw new Error("nginx refused the recipe");
  const nginxProcess = start("nginx", nginx, ["-p", work, "-e", file("error.log"), "-c", file("nginx.conf")]);

  for (const [name, port] of [["A", frontA], ["B", frontB]]) {
    await until(async () => (await get(`https://127.0.0.1:${port}/healthz`, { ca })).status === 200, 20000,
      `instance ${name} to answer through the front`);
  }
  await until(async () => (await get(`${origin}/healthz`, { ca })).status === 200, 10000, "the front");
  console.log(`${seconds()} s: the front and both instances answer`);

  // From outside, as a browser and an operator meet it.
  const pageAnswer = await get(`${origin}/`, { ca });
  check(pageAnswer.status === 200 && /<html/i.test(pageAnswer.body), `the page comes over https (${pageAnswer.status})`);
  const plainAnswer = await new Promise((resolve, reject) => {
    import("node:http").then(({ default: http }) => {
      http.get(`http://127.0.0.1:${plain}/`, (res) => resolve(res)).on("error", reject);
    });
  });
  check(plainAnswer.statusCode === 301 && String(plainAnswer.headers.location).startsWith("https://"),
    `plain http is sent to https (${plainAnswer.statusCode} ${plainAnswer.headers.location})`);
  plainAnswer.resume();
  // The forwarded address: the front appends its peer to what came in, and the services, trusting
  // the front, take the rightmost address that is not the front's. Seen from outside through the
  // per-address limit on joins by a code that does not exist (2 a minute in this run): a third miss
  // from one player's address is refused, while another player's first miss is not.
  const signIn = await request(`${origin}/v1/auth/anonymous`, { ca, method: "POST", body: {} });
  const token = JSON.parse(signIn.body).accessToken;
  const miss = async (address) => (await request(`${origin}/v1/lobbies/join-by-code`, { ca, method: "POST",
    headers: { Authorization: `Bearer ${token}`, "X-Forwarded-For": address }, body: { lobbyCode: "ZZZZZZ" } })).status;
  const misses = [await miss("203.0.113.9"), await miss("203.0.113.9"), await miss("203.0.113.9"),
    await miss("198.51.100.4")];
  check(misses[0] === 404 && misses[2] === 429 && misses[3] === 404,
    `the services tell players apart by the address the front forwards (misses answered ${misses.join(", ")})`);

  // The desktop client refuses the front without the CA that signed its certificate, with the reason.
  const refused = spawnSync(path.resolve(values.sim), ["--online", "--services", origin, "--private", "--timeout",
    "20"], { encoding: "utf8", timeout: 60000, env: { ...process.env, DS_CA_FILE: "" } });
  check(refused.status === 1 && /over TLS: its certificate is not trusted/.test(refused.stderr),
    `the sim without the CA is refused with the reason (status ${refused.status}: ` +
    `${(refused.stderr.match(/.*over TLS.*/) || [refused.stderr.trim().split("\n").pop()])[0]})`);

  // The match: the page over https, the host over https and wss with this run's CA.
  const { failures: matchFailures, hostErr } = await playPrivateMatch({
    base: origin, sim: path.resolve(values.sim), simArgs: ["--ca-file", file("ca.pem")], speed: values.speed,
    step: values.step, out: values.out, chromiumArgs: [`--ignore-certificate-errors-spki-list=${spki}`],
    shots: ["phone-front.png", "phone-front-winner.png"],
  });
  failures.push(...matchFailures);
  check(!/over TLS/.test(hostErr), "the host's https and wss connections were all taken");
  // Both relay connections of the match went through the front's port of the instance that holds it.
  const relayLines = readFileSync(file("access.log"), "utf8").split("\n").filter((l) => l.includes("GET /relay"));
  check(relayLines.length >= 2 && relayLines.every((l) => / 101 /.test(l)),
    `the relay's WebSockets were upgraded through the front (${relayLines.length} upgrades)`);
  nginxProcess.kill("SIGTERM");
} catch (e) {
  failures.push(String(e.stack || e));
  console.log(`FAIL ${e.stack || e}`);
} finally {
  if (failures.length) {
    for (const c of children) {
      console.log(`${c.name}'s output, last lines:\n  ${c.log.trim().split("\n").slice(-15).join("\n  ")}`);
    }
    try {
      console.log(`nginx's error log:\n  ${readFileSync(file("error.log"), "utf8").trim().split("\n").slice(-15).join("\n  ")}`);
    } catch {
      // none written
    }
  }
  for (const c of children) {
    if (c.exitCode === null) c.kill("SIGTERM");
  }
  await Promise.all(children.map((c) => (c.exitCode !== null ? null : new Promise((r) => {
    const t = setTimeout(() => { c.kill("SIGKILL"); r(); }, 5000);
    c.once("exit", () => { clearTimeout(t); r(); });
  }))));
  rmSync(work, { recursive: true, force: true });
}
if (failures.length) {
  console.log(`front test: ${failures.length} failed`);
  exitCode = 1;
} else {
  console.log(`front test: passed in ${seconds()} s`);
}
process.exit(exitCode);
