// The vekwave page: the live reading, spectrum, recent series and Allan table,
// fed by the program's server-sent events. Every value comes from the
// program's JSON; the page converts nothing but picks the field of the unit.
"use strict";

// Keyed by the units table's token, which is also the reading's JSON key and
// what the spectrum's ?unit= takes.
const UNITS = {
  nm_vac: { label: "nm vac", digits: 6 },
  nm_air: { label: "nm air", digits: 6 },
  THz: { label: "THz", digits: 6 },
  "cm-1": { label: "cm⁻¹", digits: 4 },
};
// The readout's words for each reason token (analysis/readingstate.cpp; a
// unit test holds this table to that one).
const WORDS = {
  no_signal: "no signal", low_signal: "signal too weak", saturated: "saturated",
  out_of_range: "out of range", reference_lost: "reference laser lost",
  sensor_fault: "sensor fault", settling: "settling", link_lost: "instrument not answering", stopped: "stopped",
};
const SERIES_SECONDS = 600;
const LOST_AFTER_MS = 3000; // no reading event for this long: the link is down

const $ = (id) => document.getElementById(id);
let unitKey = localStorage.getItem("vekwave.unit") || "nm_vac";
if (!UNITS[unitKey]) unitKey = "nm_vac";
$("unit").value = unitKey;

let source = null;
let lastReading = null;      // last reading JSON received
let lastEventAt = 0;         // performance.now() of the last reading event
let status = null, statusAt = 0;
let series = [];             // [seconds since epoch, reading JSON]
let spectrumPlot = null, seriesPlot = null;

function fmt(v, digits) {
  return (typeof v === "number" && isFinite(v)) ? v.toFixed(digits) : "—";
}

function isGood(r) {
  if (!r) return false;
  if (typeof r.good === "boolean") return r.good;
  return typeof r.nm_vac === "number";
}

// The words for a reading that is not good; a sensor fault names the sensor
// ("temperature sensor fault"), as the program's readout does.
function reasonText(r) {
  const words = WORDS[r.reason] || r.reason;
  const f = r.sensor_fault;
  if (r.reason !== "sensor_fault" || !f) return words;
  const names = ["temperature", "pressure"].filter((k) => f[k] === true);
  return names.length ? names.join(" and ") + " sensor fault" : words;
}

function showReading() {
  const u = UNITS[unitKey];
  const r = lastReading;
  const linkUp = performance.now() - lastEventAt < LOST_AFTER_MS;
  const good = linkUp && isGood(r);
  const valueEl = $("value"), stateEl = $("state");
  const v = r ? r[unitKey] : null;
  if (good && typeof v === "number") {
    valueEl.textContent = fmt(v, u.digits) + " " + u.label;
    valueEl.classList.remove("stale");
    stateEl.textContent = "measuring";
    stateEl.className = "state good";
  } else {
    // Keep the last number on screen, greyed and struck, never as live.
    if (!valueEl.textContent || valueEl.textContent === "—") valueEl.textContent = "—";
    valueEl.classList.add("stale");
    let why = !linkUp ? "no connection to vekwave" :
      (r && r.reason ? reasonText(r) : "no reading yet");
    stateEl.textContent = why;
    stateEl.className = "state bad";
  }
  // While the instrument is not answering (or the page has lost vekwave) its
  // temperature and pressure are as old as the reading: not shown either.
  const instrumentLost = !linkUp || (r && r.reason === "link_lost");
  $("laserwidth").textContent = good ? fmt(r.laser_width_pm, 3) + " pm" : "—";
  $("width").textContent = good ? fmt(r.width_pm, 3) + " pm" : "—";
  $("uncert").textContent = good ? fmt(r.uncertainty_pm, 4) + " pm" : "—";
  $("exposure").textContent = r ? fmt(r.exposure_ms, 3) + " ms" : "—";
  // A faulty sensor's value is null in the JSON: the field says so.
  const sensorText = (key, v, digits, unit) =>
    !r || instrumentLost ? "—" :
      (r.sensor_fault && r.sensor_fault[key] === true) ? "sensor fault" : fmt(v, digits) + " " + unit;
  $("temp").textContent = sensorText("temperature", r && r.temperature_C, 2, "°C");
  $("press").textContent = sensorText("pressure", r && r.pressure_hPa, 1, "hPa");
  const ref = r && r.reference_correction;
  $("ref").textContent = !ref || instrumentLost ? "—" : !ref.on ? "off" :
    (ref.good ? fmt(ref.pm, 3) + " pm" : "not good") +
    (typeof ref.age_s === "number" ? " (" + fmt(ref.age_s, 1) + " s old)" : "");
  // The last spectrum stays on screen, faded, never as live.
  $("spectrum").classList.toggle("stale", instrumentLost);
  $("rate").textContent = status ? fmt(status.rate_hz, 1) + " /s" : "—";
  if (status && typeof status.age_s === "number") {
    $("age").textContent = fmt(status.age_s + (performance.now() - statusAt) / 1000, 1) + " s";
  } else {
    $("age").textContent = "—";
  }
  // Recording: "—" when no record file is asked for; off with the lines lost.
  const rec = status ? status.recording : null;
  $("recording").textContent = rec === true ? "on" : rec === false ?
    "OFF: " + status.record_lines_not_written + " lines not written" : "—";
  $("recording").classList.toggle("warn", rec === false);
  if (r && r.serial) $("serial").textContent = r.serial;
  const link = $("link");
  link.textContent = !linkUp ? "connection lost: reconnecting…" :
    instrumentLost ? "vekwave live, instrument not answering" : "live";
  link.className = instrumentLost ? "link down" : "link";
}

function chartSize(el) {
  const w = Math.max(200, el.clientWidth);
  return { width: w, height: Math.max(200, Math.min(360, Math.round(w * 0.5))) };
}

function makePlots() {
  const u = UNITS[unitKey];
  const specEl = $("spectrum"), serEl = $("series");
  specEl.innerHTML = "";
  serEl.innerHTML = "";
  spectrumPlot = new uPlot({
    ...chartSize(specEl),
    scales: { x: { time: false } },
    axes: [{ label: u.label }, { label: "counts" }],
    series: [{ label: u.label }, { label: "counts", stroke: "#1f5fbf", width: 1 }],
    legend: { show: false },
  }, [[], []], specEl);
  seriesPlot = new uPlot({
    ...chartSize(serEl),
    scales: { x: { time: true } },
    axes: [{}, { label: u.label, size: 100,
                 values: (plot, ticks) => ticks.map((v) => v.toFixed(u.digits)) }],
    series: [{}, { label: u.label, stroke: "#0a7d32", width: 1, spanGaps: false }],
    legend: { show: false },
  }, [[], []], serEl);
}

function redrawSeries() {
  if (!seriesPlot) return;
  const f = unitKey;
  const xs = [], ys = [];
  for (const [t, r] of series) {
    xs.push(t);
    ys.push(isGood(r) && typeof r[f] === "number" ? r[f] : null);
  }
  seriesPlot.setData([xs, ys]);
}

function onReading(r) {
  lastReading = r;
  lastEventAt = performance.now();
  const t = Date.parse(r.time) / 1000 || Date.now() / 1000;
  series.push([t, r]);
  const oldest = t - SERIES_SECONDS;
  while (series.length && series[0][0] < oldest) series.shift();
  showReading();
}

function connect() {
  if (source) source.close();
  source = new EventSource("/api/events?unit=" + encodeURIComponent(unitKey));
  source.addEventListener("reading", (e) => onReading(JSON.parse(e.data)));
  source.addEventListener("status", (e) => { status = JSON.parse(e.data); statusAt = performance.now(); });
  source.addEventListener("spectrum", (e) => {
    const s = JSON.parse(e.data);
    if (spectrumPlot) spectrumPlot.setData([s.x, s.y]);
    // The range readings are passed on in (beyond it: out of range).
    const su = UNITS[s.unit];
    if (s.usable && su)
      $("usable").textContent = fmt(s.usable[0], su.digits) + " to " + fmt(s.usable[1], su.digits) + " " + su.label;
  });
  source.onerror = () => {
    // The browser retries by itself while the stream can come back; a stream
    // it gave up on (the program restarting) is opened again here.
    if (source.readyState === EventSource.CLOSED) setTimeout(connect, 1000);
  };
}

async function refreshAllan() {
  try {
    const res = await fetch("/api/stability?minutes=10", { cache: "no-store" });
    if (!res.ok) return;
    const a = await res.json();
    const body = $("allan").querySelector("tbody");
    body.innerHTML = "";
    for (const row of a.rows) {
      const tr = document.createElement("tr");
      for (const v of [row.tau_s, row.adev, row.oadev, row.mdev]) {
        const td = document.createElement("td");
        td.textContent = typeof v === "number" ? v.toPrecision(3) : "—";
        tr.appendChild(td);
      }
      const td = document.createElement("td");
      td.textContent = row.terms;
      tr.appendChild(td);
      body.appendChild(tr);
    }
    $("allan-note").textContent = a.readings + " readings in " + a.runs + " run(s), τ₀ " +
      (a.tau0_s ? a.tau0_s.toPrecision(3) + " s" : "—") + ", last " + a.minutes + " minutes";
  } catch (e) { /* the next try follows */ }
}

$("unit").addEventListener("change", () => {
  unitKey = $("unit").value;
  localStorage.setItem("vekwave.unit", unitKey);
  makePlots();
  redrawSeries();
  showReading();
  connect(); // the spectrum's axis comes in the new unit
});
window.addEventListener("resize", () => {
  for (const [p, el] of [[spectrumPlot, $("spectrum")], [seriesPlot, $("series")]])
    if (p) p.setSize(chartSize(el));
});

makePlots();
connect();
setInterval(showReading, 250);
setInterval(redrawSeries, 1000);
refreshAllan();
setInterval(refreshAllan, 10000);
