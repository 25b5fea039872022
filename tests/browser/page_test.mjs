// The page in a real browser (Debian's chromium, headless, driven by
// puppeteer-core) against a headless vekwave measuring orvemu: the reading
// within 1 pm of the emulator's truth, a 5 pm step followed, a lost signal
// shown as lost, a silent instrument shown in the readout's words ("instrument
// not answering", link_lost), THz from the page's unit box, and the page
// reconnecting by itself after the program restarts.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";
import { Orvemu, Vekwave, freePort, sleep, tempDir, waitFor } from "./rig.mjs";

// puppeteer-core comes from web/node_modules (scripts/setup, from the lock file).
const puppeteer = createRequire(path.join(process.env.VEK_WEB_DIR, "package.json"))("puppeteer-core");
const C_NM_THZ = 299792.458;
const dir = tempDir("vekwave-browser-");
const emu = await new Orvemu().start();
const vek = new Vekwave(dir, emu.port, await freePort()).start();
let browser;
let failed = false;

// The page's number and state, as a person reads them.
async function shown(page) {
  return page.evaluate(() => ({
    text: document.getElementById("value").textContent,
    stale: document.getElementById("value").classList.contains("stale"),
    state: document.getElementById("state").textContent,
  }));
}
const numberOf = (text) => Number((text.match(/[-0-9.]+/) || ["NaN"])[0]);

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

try {
  await vek.waitServing();
  browser = await puppeteer.launch({
    executablePath: process.env.VEK_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    // As root Chromium needs --no-sandbox; the page is our own, on loopback.
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
  });
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900 });
  const opened = Date.now();
  await page.goto(vek.url, { waitUntil: "domcontentloaded" });

  await step("reading within 1 pm of truth within 10 s of opening", async () => {
    await waitFor("reading near truth", async () => {
      const s = await shown(page);
      const t = await emu.truth();
      return !s.stale && Math.abs(numberOf(s.text) - t.nm) <= 0.001;
    }, Math.max(1000, 10000 - (Date.now() - opened)), 100);
  });

  await step("a 5 pm laser step followed within 2 s", async () => {
    const before = await emu.truth();
    await emu.ask(`emu,wavelength,${(before.nm + 0.005).toFixed(6)}`);
    const target = (await emu.truth()).nm;
    await waitFor("the stepped reading", async () => {
      const s = await shown(page);
      return !s.stale && Math.abs(numberOf(s.text) - target) <= 0.001;
    }, 2000, 50);
  });

  await step("laser off shown as lost within 3 s", async () => {
    await emu.ask("emu,power,0");
    await waitFor("the lost-signal state", async () => {
      const s = await shown(page);
      return s.stale && !/measuring/.test(s.state);
    }, 3000, 50);
    const s = await shown(page);
    console.log(`     state shown: "${s.state}"`);
    await emu.ask("emu,power,0.5");
    await waitFor("the reading back", async () => !(await shown(page)).stale, 10000);
  });

  await step("instrument silent: 'instrument not answering', the number greyed and struck", async () => {
    // Two commands left unanswered: the program waits seconds for each reply
    // and its watchdog says link_lost meanwhile.
    await emu.ask("emu,stall,2");
    await waitFor("the link_lost state", async () => {
      const s = await shown(page);
      return s.stale && s.state === "instrument not answering";
    }, 5000, 50);
    const seen = await page.evaluate(() => ({
      link: document.getElementById("link").textContent,
      temp: document.getElementById("temp").textContent,
      width: document.getElementById("laserwidth").textContent,
      struck: getComputedStyle(document.getElementById("value")).textDecorationLine,
      stateBad: document.getElementById("state").classList.contains("bad"),
    }));
    assert.equal(seen.struck, "line-through");
    assert.ok(seen.stateBad, "the state is marked not good");
    assert.equal(seen.temp, "—", "no temperature from a silent instrument");
    assert.equal(seen.width, "—");
    assert.match(seen.link, /instrument not answering/);
    if (process.env.VEK_LINKLOST_SCREENSHOTS) {
      for (const width of [360, 1366]) {
        await page.setViewport({ width, height: 900 });
        await sleep(300); // the charts follow the width
        const file = path.join(process.env.VEK_LINKLOST_SCREENSHOTS, `link_lost_${width}.png`);
        await page.screenshot({ path: file, fullPage: true });
        console.log(`     screenshot: ${file} (${(await shown(page)).state})`);
      }
      await page.setViewport({ width: 1280, height: 900 });
    }
    await waitFor("the reading back", async () => !(await shown(page)).stale, 20000);
  });

  await step("THz from the unit box: truth converted, 6 decimals, within 0.0005 THz", async () => {
    await page.select("#unit", "THz");
    await waitFor("the reading in THz", async () => {
      const s = await shown(page);
      const t = await emu.truth();
      const decimals = (s.text.match(/\.(\d+)/) || ["", ""])[1].length;
      return !s.stale && /THz/.test(s.text) && decimals >= 6 &&
        Math.abs(numberOf(s.text) - C_NM_THZ / t.nm) <= 0.0005;
    }, 5000, 100);
  });

  if (process.env.VEK_SCREENSHOT) {
    await sleep(3000); // the spectrum and the series filled
    await page.screenshot({ path: process.env.VEK_SCREENSHOT, fullPage: true });
    console.log(`     screenshot: ${process.env.VEK_SCREENSHOT}`);
  }

  await step("the page reconnects by itself after the program restarts", async () => {
    await vek.stop();
    await waitFor("the page noticing", async () => (await shown(page)).stale, 6000, 100);
    vek.start();
    await vek.waitServing();
    await waitFor("live again", async () => !(await shown(page)).stale, 15000, 100);
  });
} catch (e) {
  failed = true;
  console.log(`FAIL ${e.stack}`);
} finally {
  if (browser) await browser.close();
  await vek.stop();
  emu.stop();
  if (failed) console.log("vekwave's output:\n" + vek.log.slice(-4000));
  fs.rmSync(dir, { recursive: true, force: true });
}
console.log(failed ? "browser test FAILED" : "browser test passed");
process.exit(failed ? 1 : 0);
