// Test rig shared by the browser and monitoring tests: orvemu and a headless
// vekwave with its web server, both on loopback, stopped by their pids.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

export const BIN = process.env.VEK_BIN_DIR;
if (!BIN) throw new Error("VEK_BIN_DIR is not set");

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Polls fn until it returns a truthy value or the time is up (then throws
// with the message and the last value).
export async function waitFor(what, fn, timeoutMs, stepMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e.message;
    }
    if (Date.now() > end) throw new Error(`${what}: not within ${timeoutMs} ms (last: ${JSON.stringify(last)})`);
    await sleep(stepMs);
  }
}

export class Orvemu {
  async start(args = []) {
    this.proc = spawn(path.join(BIN, "orvemu"), ["--port", "0", "--print-port", "--seed", "7", ...args],
      { stdio: ["ignore", "pipe", "inherit"] });
    this.port = await new Promise((resolve, reject) => {
      let out = "";
      this.proc.stdout.on("data", (d) => {
        out += d;
        const m = out.match(/^(\d+)\n/);
        if (m) resolve(Number(m[1]));
      });
      this.proc.on("exit", () => reject(new Error("orvemu ended at start")));
    });
    this.proc.stdout.resume();
    return this;
  }
  // One command on its own connection; the first line of the answer.
  ask(command) {
    return new Promise((resolve, reject) => {
      const s = net.connect(this.port, "127.0.0.1");
      let buf = "";
      s.setTimeout(5000, () => { s.destroy(); reject(new Error(`orvemu: no answer to ${command}`)); });
      s.on("connect", () => s.write(command + "\n"));
      s.on("data", (d) => {
        buf += d;
        const i = buf.indexOf("\n");
        if (i >= 0) { s.end(); resolve(buf.slice(0, i)); }
      });
      s.on("error", reject);
    });
  }
  async truth() {
    const f = (await this.ask("emu,truth")).trim().split(/\s+/).map(Number);
    return { nm: f[0], col: f[1], row: f[2], temp: f[3], press: f[4] };
  }
  stop() { if (this.proc && this.proc.exitCode === null) this.proc.kill("SIGTERM"); }
}

export class Vekwave {
  constructor(dir, emuPort, httpPort) {
    this.dir = dir;
    this.cfg = path.join(dir, "browser.cfg");
    this.httpPort = httpPort;
    fs.writeFileSync(this.cfg, [
      "[comms]", "ip = 127.0.0.1", `port = ${emuPort}`, "timeout_multiplier = 1", "usb = no",
      "server_port = 0", "",
      "[sensor]", "maxshutter = 400", "shutter = 1.0", "",
      "[wavemeter]", "tempdrift = yes", "Fit2d = yes", "FitRef = yes", "TCOgrating = no",
      "FitRotated = no", "useWLM = no", "usePKS = no", "",
      "[interval]", "interval = 0.05", "continuous = yes", "maxinterval = 400", `datadir = ${dir}`, "",
      "[display]", "units = nm vac", "",
      "[web]", `http_port = ${httpPort}`, "http_address = 127.0.0.1", "",
    ].join("\n"));
  }
  start() {
    this.log = "";
    this.proc = spawn(path.join(BIN, "vekwave"), ["--headless", "-c", this.cfg], {
      cwd: this.dir,
      env: { ...process.env, HOME: this.dir, XDG_CONFIG_HOME: path.join(this.dir, "config") },
      stdio: ["ignore", "pipe", "pipe"],
    });
    this.proc.stdout.on("data", (d) => { this.log += d; });
    this.proc.stderr.on("data", (d) => { this.log += d; });
    return this;
  }
  get url() { return `http://127.0.0.1:${this.httpPort}/`; }
  async waitServing(timeoutMs = 30000) {
    await waitFor("vekwave's web server", async () => {
      if (this.proc.exitCode !== null) throw new Error("vekwave ended:\n" + this.log);
      const r = await fetch(this.url + "api/reading");
      return r.ok;
    }, timeoutMs, 200);
  }
  async stop() {
    if (!this.proc || this.proc.exitCode !== null) return;
    const ended = new Promise((r) => this.proc.on("exit", r));
    this.proc.kill("SIGTERM");
    await Promise.race([ended, sleep(10000)]);
    if (this.proc.exitCode === null) this.proc.kill("SIGKILL");
  }
}

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}
