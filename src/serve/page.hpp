// The web page of `normscan serve`: one HTML file with its style and
// script, no fetch beyond the server's own API.
#pragma once

namespace normscan {

// The PAGE delimiter is needed because the text itself contains a closing parenthesis followed by
// a quote, for example in the queue message, which would end a plain raw string. The script takes
// the token from the page's own address, and api() adds it to each request, event stream and
// download link. It joins with & where the path already has a question mark, as in
// results.tsv?download=1, and with ? elsewhere. A new request must go through api() too, or it
// carries no token.
inline constexpr const char* kPageHtml = R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>normscan</title>
<style>
body{font-family:system-ui,sans-serif;margin:2em;max-width:70em;color:#222}
fieldset{border:1px solid #ccc;margin:1em 0;padding:1em}
label{display:inline-block;margin:0.3em 1em 0.3em 0}
#status{white-space:pre-wrap;font-family:monospace;background:#f6f6f6;padding:0.5em}
iframe{width:100%;height:50em;border:1px solid #ccc}
.error{color:#b00}
#read,#groups-read{white-space:pre-wrap;font-family:monospace;font-size:90%}
.sample{margin:0.2em;padding:0.3em 0.6em;border:1px solid #888;border-radius:4px;background:#fff}
.sample[data-group="B"]{background:#cde3f7}.sample[data-group="C"]{background:#f7e3cd}
.sample[data-group="D"]{background:#d9f0d3}
</style></head><body>
<h1>normscan</h1>
<form id="job">
<fieldset><legend>Table</legend>
<label>Files <input type="file" id="files" name="table" multiple></label>
<label>or paste a table<br><textarea id="paste" rows="4" cols="60"></textarea></label>
<div id="reading">Read as <select id="layout"><option value="">(detected)</option>
<option value="wide">wide table</option><option value="long">long table or export</option></select>
<label>sample column <input id="sample-column" size="12"></label>
<label>target column <input id="target-column" size="12"></label>
<label>value column <input id="value-column" size="12"></label></div>
<div id="read"></div>
</fieldset>
<fieldset><legend>Groups (NormFinder; for every measure, the strata of a bootstrap)</legend>
<label><input type="radio" name="grouping" value="click" checked> click a sample to change its group</label>
<label><input type="radio" name="grouping" value="column"> from the column
<input id="group-column" size="16" placeholder="of a long table"></label>
<label><input type="radio" name="grouping" value="sheet"> from a sheet (sample, group)
<input type="file" id="groups-sheet"></label>
<div id="groups-read"></div>
<div id="samples"></div>
</fieldset>
<fieldset><legend>Analysis</legend>
<label>Measure <select id="command">
<option value="genorm">geNorm</option><option value="normfinder">NormFinder</option>
<option value="bestkeeper">BestKeeper</option><option value="deltact">delta-Ct</option>
<option value="all">all four</option></select></label>
<label>Sizes k <input id="size" value="1-2" size="6"></label>
<label>Top N <input id="top" value="10" size="6"></label>
<label>Scale <select id="scale"><option value="">(default)</option><option>ct</option>
<option>linear</option><option>log2</option></select></label>
<label>Groups (one letter per sample) <input id="groups" size="24"></label>
<label><input type="checkbox" id="fast"> --fast</label>
<br><label>Bootstrap resamples B <input id="bootstrap" type="number" min="0" placeholder="none" size="8"></label>
<label>Seed <input id="seed" type="number" min="0" placeholder="default" size="10"></label>
</fieldset>
<button type="submit" id="start">Start</button>
<button type="button" id="cancel" disabled>Cancel</button>
</form>
<h2>Job</h2>
<div id="status">No job yet.</div>
<p id="downloads"></p>
<iframe id="report" title="report" hidden></iframe>
<script>
"use strict";
const token = new URLSearchParams(location.search).get("token") || "";
const api = (path) => path + (path.includes("?") ? "&" : "?") + "token=" + encodeURIComponent(token);
let current = null;
const $ = (id) => document.getElementById(id);
const letters = "ABCD";
function tableForm() {
  const form = new FormData();
  for (const file of $("files").files) form.append("table", file, file.name);
  if ($("paste").value.trim()) form.append("table", new Blob([$("paste").value]), "pasted.tsv");
  return form;
}
const grouping = () => document.querySelector("input[name=grouping]:checked").value;
// The options of reading the table, as the page's fields set them.
function readingOptions() {
  const options = {};
  if ($("layout").value) options.layout = $("layout").value;
  for (const id of ["sample-column", "target-column", "value-column"]) {
    if ($(id).value.trim()) options[id] = $(id).value.trim();
  }
  if (grouping() === "column" && $("group-column").value.trim()) {
    options["group-column"] = $("group-column").value.trim();
  }
  return options;
}
function syncGroups() {
  $("groups").value = [...document.querySelectorAll(".sample")].map((b) => b.dataset.group).join("");
}
async function readTables() {
  $("samples").textContent = ""; $("read").textContent = ""; $("groups-read").textContent = "";
  const form = tableForm();
  if (![...form.keys()].length) return;
  form.append("options", new Blob([JSON.stringify(readingOptions())], { type: "application/json" }), "options.json");
  const sheet = $("groups-sheet").files[0];
  if (grouping() === "sheet" && sheet) form.append("groups", sheet, sheet.name);
  const response = await fetch(api("/api/read"), { method: "POST", body: form });
  const body = await response.json();
  if (!response.ok) { $("read").textContent = body.error; $("read").className = "error"; return; }
  $("read").textContent = body.log;
  $("read").className = body.ok ? "" : "error";
  if (body.groups) $("groups-read").textContent = "groups " + body.groups;
  for (const name of body.samples) {
    const button = document.createElement("button");
    button.type = "button"; button.className = "sample"; button.dataset.group = "A";
    button.textContent = name + ": A";
    button.addEventListener("click", () => {
      button.dataset.group = letters[(letters.indexOf(button.dataset.group) + 1) % letters.length];
      button.textContent = name + ": " + button.dataset.group;
      syncGroups();
    });
    $("samples").append(button);
  }
  syncGroups();
}
for (const id of ["files", "paste", "layout", "sample-column", "target-column", "value-column", "group-column"]) {
  $(id).addEventListener("change", readTables);
}
// Clicking sets the groups only in its own mode.
function showGrouping() {
  const clicking = grouping() === "click";
  $("samples").hidden = !clicking;
  $("groups").disabled = !clicking;
  readTables();
}
for (const radio of document.querySelectorAll("input[name=grouping]")) radio.addEventListener("change", showGrouping);
$("group-column").addEventListener("input", () => { document.querySelector("input[value=column]").checked = true; $("samples").hidden = true; $("groups").disabled = true; });
$("groups-sheet").addEventListener("change", () => { document.querySelector("input[value=sheet]").checked = true; showGrouping(); });
function show(text, error) { $("status").textContent = text; $("status").className = error ? "error" : ""; }
$("job").addEventListener("submit", async (event) => {
  event.preventDefault();
  const form = tableForm();
  const options = { ...readingOptions(), command: $("command").value, size: $("size").value, top: $("top").value };
  if ($("scale").value) options.scale = $("scale").value;
  // The groups are NormFinder's (and all's); for the other measures they are
  // only the strata of the resamples, so they go with a bootstrap alone.
  const grouped = options.command === "normfinder" || options.command === "all" || $("bootstrap").value !== "";
  if (grouped && grouping() === "click" && $("groups").value) options.groups = $("groups").value;
  const sheet = $("groups-sheet").files[0];
  if (grouped && grouping() === "sheet" && sheet) form.append("groups", sheet, sheet.name);
  if ($("fast").checked) options.fast = true;
  if ($("bootstrap").value) options.bootstrap = $("bootstrap").value;
  if ($("seed").value) options.seed = $("seed").value;
  form.append("options", new Blob([JSON.stringify(options)], { type: "application/json" }), "options.json");
  $("report").hidden = true; $("downloads").textContent = "";
  const response = await fetch(api("/api/jobs"), { method: "POST", body: form });
  const body = await response.json();
  if (!response.ok) return show(body.error, true);
  current = body.id; $("cancel").disabled = false; follow(current);
});
$("cancel").addEventListener("click", () => current && fetch(api("/api/jobs/" + current + "/cancel"), { method: "POST" }));
// The job's status pushed by the server (server-sent events); polled where
// the browser or a proxy in between does not keep the stream.
function follow(id) {
  if (!window.EventSource) return poll(id);
  const source = new EventSource(api("/api/jobs/" + id + "/events"));
  source.onmessage = (event) => {
    if (id !== current || !render(id, JSON.parse(event.data))) source.close();
  };
  source.onerror = () => { source.close(); if (id === current) poll(id); };
}
async function poll(id) {
  const response = await fetch(api("/api/jobs/" + id));
  const job = await response.json();
  if (id === current && render(id, job)) setTimeout(() => poll(id), 500);
}
// Shows the job; true while it is to be followed.
function render(id, job) {
  let text = job.state + (job.place ? " (place " + job.place + " in the queue)" : "");
  if (job.progress) text += "\n" + job.progress;
  if (job.log) text += "\n" + job.log;
  show(text, job.state === "failed");
  if (job.state === "queued" || job.state === "running") return true;
  $("cancel").disabled = true;
  if (job.state !== "done" || $("download-tsv")) return false;
  const links = $("downloads");
  for (const format of ["tsv", "csv", "json", "html"]) {
    const a = document.createElement("a");
    a.href = api("/api/jobs/" + id + "/results." + format + "?download=1");
    a.textContent = format === "html" ? "report" : format.toUpperCase();
    a.id = "download-" + format;
    links.append(a, " ");
  }
  $("report").src = api("/api/jobs/" + id + "/results.html");
  $("report").hidden = false;
  return false;
}
</script></body></html>
)PAGE";

}  // namespace normscan
