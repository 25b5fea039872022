// Which chart library the page uses, by measured frame time: a 2592-point
// spectrum replaced 10 times a second in headless Chromium, with uPlot (npm,
// web/node_modules) and with Debian's Chart.js (libjs-chart.js), each on the
// same synthetic spectra. A frame's time is from the new data to the next
// animation frame after drawing (script and layout included).
//
//   node bench/web/frame_time.mjs        (VEK_WEB_DIR=web)
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const webDir = process.env.VEK_WEB_DIR || path.resolve("web");
const puppeteer = createRequire(path.join(webDir, "package.json"))("puppeteer-core");
const uplot = fs.readFileSync(path.join(webDir, "node_modules/uplot/dist/uPlot.iife.min.js"), "utf8");
const chartjs = fs.readFileSync("/usr/share/javascript/chart.js/chart.min.js", "utf8");

const harness = `
  const N = 2592;
  function spectrum(k) {
    const x = new Array(N), y = new Array(N);
    for (let i = 0; i < N; i++) {
      x[i] = 770 + i * 0.0077;
      const d = (i - 1296 - 5 * Math.sin(k / 7)) / 1.5;
      y[i] = 170 + 3 * Math.random() + 3800 * Math.exp(-0.5 * d * d);
    }
    return [x, y];
  }
  const nextFrame = () => new Promise((r) => requestAnimationFrame(() => r()));
  async function run(update, frames) {
    const times = [];
    for (let k = 0; k < frames; k++) {
      const [x, y] = spectrum(k);
      const t0 = performance.now();
      update(x, y);
      await nextFrame();
      times.push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 100)); // 10 updates a second
    }
    times.sort((a, b) => a - b);
    return { median: times[Math.floor(times.length / 2)], p99: times[Math.floor(times.length * 0.99)],
             max: times[times.length - 1] };
  }`;

const browser = await puppeteer.launch({
  executablePath: process.env.VEK_CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
});
const results = {};
for (const lib of ["uplot", "chartjs"]) {
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height: 400 });
  await page.setContent(`<html><body style="margin:0"><div id="c" style="width:800px;height:360px"></div></body></html>`);
  await page.addScriptTag({ content: lib === "uplot" ? uplot : chartjs });
  await page.addScriptTag({ content: harness });
  results[lib] = await page.evaluate(async (lib) => {
    const el = document.getElementById("c");
    let update;
    if (lib === "uplot") {
      const [x, y] = spectrum(0);
      const u = new uPlot({ width: 800, height: 360, scales: { x: { time: false } },
        series: [{}, { stroke: "blue", width: 1 }], legend: { show: false } }, [x, y], el);
      update = (x, y) => u.setData([x, y]);
    } else {
      const canvas = document.createElement("canvas");
      canvas.width = 800; canvas.height = 360;
      el.appendChild(canvas);
      const [x, y] = spectrum(0);
      const c = new Chart(canvas, { type: "line",
        data: { labels: x, datasets: [{ data: y, borderColor: "blue", borderWidth: 1, pointRadius: 0 }] },
        options: { animation: false, responsive: false, parsing: false, normalized: true,
          scales: { x: { type: "linear" } }, plugins: { legend: { display: false } } } });
      update = (x, y) => {
        c.data.datasets[0].data = x.map((v, i) => ({ x: v, y: y[i] }));
        c.update("none");
      };
    }
    return run(update, 100);
  }, lib);
  await page.close();
}
await browser.close();
for (const [lib, r] of Object.entries(results))
  console.log(`${lib}: median ${r.median.toFixed(2)} ms, p99 ${r.p99.toFixed(2)} ms, max ${r.max.toFixed(2)} ms`);
console.log(`RESULT chart_frame points=2592 rate_hz=10 uplot_median_ms=${results.uplot.median.toFixed(2)} ` +
  `uplot_p99_ms=${results.uplot.p99.toFixed(2)} chartjs_median_ms=${results.chartjs.median.toFixed(2)} ` +
  `chartjs_p99_ms=${results.chartjs.p99.toFixed(2)}`);
