// /metrics as the lab's monitoring sees it: Debian's promtool checks the
// exposition, and Debian's prometheus (our own, on a loopback port) scrapes a
// headless vekwave measuring orvemu: the wavelength within 1 pm of truth, and
// with the laser off vekwave_reading_good 0 and no wavelength sample at all;
// with the instrument silent the state link_lost, counted by reason, no value.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Orvemu, Vekwave, freePort, sleep, tempDir, waitFor } from "./rig.mjs";

const dir = tempDir("vekwave-metrics-");
const emu = await new Orvemu().start();
const vek = new Vekwave(dir, emu.port, await freePort()).start();
let prom;
let failed = false;

async function step(name, fn) {
  const t0 = Date.now();
  try {
    await fn();
    console.log(`ok   ${name} (${Date.now() - t0} ms)`);
  } catch (e) {
    failed = true;
    console.log(`FAIL ${name}: ${e.message}`);
  }
}

async function query(promPort, q) {
  const r = await fetch(`http://127.0.0.1:${promPort}/api/v1/query?query=${encodeURIComponent(q)}`);
  const j = await r.json();
  if (j.status !== "success") throw new Error(JSON.stringify(j));
  return j.data.result; // [{metric, value: [t, "v"]}]
}

try {
  await vek.waitServing();
  await step("promtool check metrics is clean", async () => {
    const text = await (await fetch(vek.url + "metrics")).text();
    const r = spawnSync("promtool", ["check", "metrics"], { input: text, encoding: "utf8" });
    if (r.status !== 0 || (r.stdout + r.stderr).trim() !== "")
      throw new Error(`promtool (status ${r.status}): ${r.stdout}${r.stderr}`);
  });

  const promPort = await freePort();
  fs.writeFileSync(path.join(dir, "prometheus.yml"), [
    "global:", "  scrape_interval: 1s", "  evaluation_interval: 1s",
    "scrape_configs:", "  - job_name: vekwave", "    static_configs:",
    `      - targets: ['127.0.0.1:${vek.httpPort}']`, "",
  ].join("\n"));
  prom = spawn("prometheus", [
    `--config.file=${path.join(dir, "prometheus.yml")}`,
    `--storage.tsdb.path=${path.join(dir, "tsdb")}`,
    `--web.listen-address=127.0.0.1:${promPort}`,
  ], { stdio: ["ignore", "ignore", "pipe"] });
  let promLog = "";
  prom.stderr.on("data", (d) => { promLog += d; });

  await step("prometheus scrapes the wavelength within 1 pm of truth", async () => {
    const sample = await waitFor("a scraped wavelength", async () => {
      const r = await query(promPort, "vekwave_wavelength_vacuum_meters");
      return r.length ? Number(r[0].value[1]) : null;
    }, 30000, 500);
    const t = await emu.truth();
    const offPm = (sample * 1e9 - t.nm) * 1000;
    console.log(`     scraped ${sample} m, truth ${t.nm} nm: ${offPm.toFixed(3)} pm`);
    if (Math.abs(offPm) > 1) throw new Error(`${offPm} pm off`);
    const up = await query(promPort, "up");
    if (!up.length || up[0].value[1] !== "1") throw new Error("target not up: " + JSON.stringify(up));
  });

  await step("laser off: reading_good 0 and no wavelength sample", async () => {
    await emu.ask("emu,power,0");
    await waitFor("vekwave_reading_good 0", async () => {
      const r = await query(promPort, "vekwave_reading_good");
      return r.length && r[0].value[1] === "0";
    }, 15000, 500);
    const text = await (await fetch(vek.url + "metrics")).text();
    if (/^vekwave_wavelength_vacuum_meters /m.test(text)) throw new Error("a wavelength is still served");
    await waitFor("the stored wavelength gone stale", async () =>
      (await query(promPort, "vekwave_wavelength_vacuum_meters")).length === 0, 10000, 500);
  });
  await step("instrument silent: link_lost, counted, no value, promtool clean", async () => {
    await emu.ask("emu,power,0.5");
    await waitFor("prometheus stores reading_good 1", async () => {
      const q = await query(promPort, "vekwave_reading_good");
      return q.length && q[0].value[1] === "1";
    }, 20000, 250);
    // Two commands left unanswered: the program waits seconds for each reply.
    await emu.ask("emu,stall,2");
    const text = await waitFor("the link_lost state", async () => {
      const t = await (await fetch(vek.url + "metrics")).text();
      return /^vekwave_reading_state\{state="link_lost"\} 1$/m.test(t) ? t : null;
    }, 5000, 50);
    if (!/^vekwave_reading_good 0$/m.test(text)) throw new Error("reading_good is not 0");
    for (const name of ["vekwave_wavelength_vacuum_meters", "vekwave_frequency_hertz",
                        "vekwave_temperature_celsius"])
      if (new RegExp(`^${name} `, "m").test(text)) throw new Error(`${name} served while link_lost`);
    const counted = text.match(/^vekwave_bad_readings_total\{reason="link_lost"\} (\d+)$/m);
    if (!counted || Number(counted[1]) < 1) throw new Error("link_lost not counted");
    const r = spawnSync("promtool", ["check", "metrics"], { input: text, encoding: "utf8" });
    if (r.status !== 0 || (r.stdout + r.stderr).trim() !== "")
      throw new Error(`promtool (status ${r.status}): ${r.stdout}${r.stderr}`);
    await waitFor("prometheus stores reading_good 0", async () => {
      const q = await query(promPort, "vekwave_reading_good");
      return q.length && q[0].value[1] === "0";
    }, 10000, 250);
  });
  if (failed) console.log("prometheus' log:\n" + promLog.slice(-3000));
} catch (e) {
  failed = true;
  console.log(`FAIL ${e.stack}`);
} finally {
  if (prom && prom.exitCode === null) prom.kill("SIGTERM");
  await vek.stop();
  emu.stop();
  if (failed) console.log("vekwave's output:\n" + vek.log.slice(-4000));
  await sleep(200);
  fs.rmSync(dir, { recursive: true, force: true });
}
console.log(failed ? "metrics test FAILED" : "metrics test passed");
process.exit(failed ? 1 : 0);
