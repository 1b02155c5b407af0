// Runs generated browser scripts for real against the local stand-in of the incident web system.
// Usage: node harness.js <config.json>
// config: { chromium, members: ["Last, Name (ID)", ...],
//           runs: [{ script, out, user, password, host }] }   (null: left unset)
// Each run gets its own fixture server on 127.0.0.1 and its own browser profile; the run's host,
// with "{port}" replaced by the fixture's port, is the script's ORQIIMS_HOST. The script is
// changed in three places only: the scheme of the incident system's addresses (the fixture serves
// plain http), the browser path and the browser's arguments (no sandbox, headless, quiet on a
// closed network). Each run ends when the
// script logs ":999 - All done" (or after its time limit); node and its browser are then ended.
// Everything seen is written to the run's out file, one tab-separated line per item:
//   CON <console line> | EV <kind> <values...> | END <done|timeout|exit>
"use strict";
const http = require("http");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { spawn } = require("child_process");

const kRunLimitMs = 60000;
const kSite = path.join(__dirname, "site");
const kBoardPath = "/eoc7/boards/board.aspx";
const kPages = {
  "/": "login.html",
  "/terms.html": "terms.html",
  "/position.html": "position.html",
  "/main.html": "main.html",
  [kBoardPath]: "board.html",
  "/boardbody.html": "boardbody.html",
  "/report.html": "report.html",
  "/fixture.js": "fixture.js",
};

function startServer(members, events) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    let body = "";
    req.on("data", (c) => { body += c; if (body.length > 100000) req.destroy(); });
    req.on("end", () => {
      if (req.method === "POST" && url.pathname === "/login") {
        const form = new URLSearchParams(body);
        events.push({ t: Date.now(), kind: "login", values: [form.get("user") || "", form.get("password") || ""] });
        res.writeHead(303, { Location: "/terms.html" });
        return res.end();
      }
      if (req.method === "POST" && url.pathname === "/rec") {
        try {
          const e = JSON.parse(body);
          events.push({ t: Number(e.t) || 0, kind: String(e.kind), values: (e.values || []).map(String) });
        } catch (err) {
          events.push({ t: 0, kind: "bad-record", values: [body] });
        }
        res.writeHead(204);
        return res.end();
      }
      if (url.pathname === "/members.json") {
        res.writeHead(200, { "Content-Type": "application/json" });
        return res.end(JSON.stringify(members));
      }
      const file = kPages[url.pathname];
      if (!file) {
        res.writeHead(404);
        return res.end();
      }
      const type = file.endsWith(".js") ? "text/javascript" : "text/html";
      res.writeHead(200, { "Content-Type": type + "; charset=utf-8", "Cache-Control": "no-store" });
      res.end(fs.readFileSync(path.join(kSite, file)));
    });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

function escapeRe(s) { return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"); }

// The three changes the run needs; every other byte of the script stays.
function rewrite(text, chromium, profile) {
  let t = text.replace(new RegExp(escapeRe('"https://"+ORQIIMSHost'), "g"), '"http://"+ORQIIMSHost');
  t = t.replace(/executablePath:"(?:[^"\\]|\\.)*"/, "executablePath:" + JSON.stringify(chromium));
  const extra = ["--no-sandbox", "--headless", "--disable-gpu", "--disable-dev-shm-usage", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--user-data-dir=" + profile];
  t = t.replace(/args:\[/, "args:[" + extra.map((a) => JSON.stringify(a) + ",").join(""));
  return t;
}

// Child processes of pid (the browser that the script launched).
function childrenOf(pid) {
  const out = [];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync("/proc/" + name + "/stat", "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[1]) === pid) out.push(Number(name));
    } catch (e) { /* gone meanwhile */ }
  }
  return out;
}

async function runOne(cfg, run) {
  const events = [];
  const lines = [];
  const server = await startServer(cfg.members, events);
  const port = server.address().port;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "vqx-run-"));
  const profile = path.join(work, "profile");
  fs.mkdirSync(profile);
  const runFile = path.join(work, path.basename(run.script) + ".run.js");
  fs.writeFileSync(runFile, rewrite(fs.readFileSync(run.script, "latin1"), cfg.chromium, profile), "latin1");
  // The browser keeps everything it writes inside the run's folder.
  const env = { ...process.env, NODE_PATH: cfg.nodePath, HOME: work, XDG_CONFIG_HOME: work, XDG_CACHE_HOME: work };
  delete env.ORQIIMS_USER;
  delete env.ORQIIMS_PASSWORD;
  delete env.ORQIIMS_HOST;
  if (run.user !== null) env.ORQIIMS_USER = run.user;
  if (run.password !== null) env.ORQIIMS_PASSWORD = run.password;
  if (run.host !== null) env.ORQIIMS_HOST = run.host.split("{port}").join(String(port));

  const child = spawn(process.execPath, [runFile], { cwd: work, env, stdio: ["ignore", "pipe", "pipe"] });
  let end = "exit";
  let browsers = [];
  await new Promise((resolve) => {
    let finished = false;
    const finish = (how) => {
      if (finished) return;
      finished = true;
      end = how;
      browsers = childrenOf(child.pid);
      child.kill("SIGTERM");  // the script's browser library ends its browser on this
      setTimeout(() => { try { child.kill("SIGKILL"); } catch (e) { /* ended */ } }, 3000).unref();
      resolve();
    };
    const timer = setTimeout(() => finish("timeout"), kRunLimitMs);
    let buffered = "";
    const take = (chunk) => {
      buffered += chunk.toString("utf8");
      let nl;
      while ((nl = buffered.indexOf("\n")) >= 0) {
        const line = buffered.slice(0, nl).replace(/\r$/, "");
        buffered = buffered.slice(nl + 1);
        lines.push(line);
        if (line.includes(":999 - All done")) { clearTimeout(timer); finish("done"); }
      }
    };
    child.stdout.on("data", take);
    child.stderr.on("data", take);
    child.on("exit", () => { clearTimeout(timer); if (buffered) lines.push(buffered); finish("exit"); });
  });
  await new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null)
    ? resolve() : child.once("exit", resolve));
  for (const pid of browsers) {
    try { process.kill(-pid, "SIGKILL"); } catch (e) { /* already ended with its group */ }
  }
  await new Promise((r) => setTimeout(r, 500));  // the browser's last records reach the server
  server.close();
  server.closeAllConnections();
  fs.rmSync(work, { recursive: true, force: true });

  events.sort((a, b) => a.t - b.t);
  const clean = (s) => String(s).replace(/[\t\r\n]/g, " ");
  const out = lines.map((l) => "CON\t" + clean(l))
    .concat(events.map((e) => ["EV", e.kind].concat(e.values).map(clean).join("\t")))
    .concat(["END\t" + end]);
  fs.writeFileSync(run.out, out.join("\n") + "\n");
}

(async () => {
  const cfg = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
  await Promise.all(cfg.runs.map((run) => runOne(cfg, run)));
})().catch((err) => {
  console.error("harness: " + (err && err.stack ? err.stack : err));
  process.exit(2);
});
