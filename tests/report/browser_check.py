#!/usr/bin/env python3
"""Opens normscan's HTML reports in headless Chromium, as a reader would open
them from disk, and checks what is rendered.

For each case it runs the binary to write a report, then:
  - loads a copy of the page with a checking script added (the report has no
    script of its own) and reads the script's findings from the dumped DOM:
    every expected section and chart present, as many bars and points as
    genes, no two labels of a chart overlapping and none outside its chart,
    no script error, no resource fetched (no network request);
  - takes a screenshot of the page as it is, kept in the output folder;
  - checks the file is under 2 MB and the page loaded in under a second.

Usage: browser_check.py BINARY OUTPUT_DIR CASE_FILE
CASE_FILE: one case a line, tab-separated: a name, the expected section ids
(comma-separated), "chart-selector=count" checks (comma-separated), then the
normscan arguments (each a field; REPORT stands for the report path).
Where Chromium cannot run, the check says so and fails.
"""
import json, os, re, shutil, subprocess, sys, tempfile

binary, out_dir, case_file = sys.argv[1], sys.argv[2], sys.argv[3]
os.makedirs(out_dir, exist_ok=True)

CHECK_HEAD = """<script>
window.__errors = [];
window.addEventListener('error', e => window.__errors.push(String(e.message || e)));
const __consoleError = console.error;
console.error = (...a) => { window.__errors.push(a.join(' ')); __consoleError(...a); };
</script>"""

CHECK_BODY = """<script>
(function () {
  const out = {sections: [], counts: {}, overlaps: [], outside: [], errors: window.__errors,
               resources: performance.getEntriesByType('resource').map(r => r.name),
               load: 0};
  document.querySelectorAll('section[id]').forEach(s => out.sections.push(s.id));
  const SELECTORS = __SELECTORS__;
  for (const sel of SELECTORS) out.counts[sel] = document.querySelectorAll(sel).length;
  const labels = '.tick, .name, .label, .legend, .axis-title, .value, .note';
  document.querySelectorAll('svg').forEach((svg, si) => {
    const frame = svg.getBoundingClientRect();
    const boxes = [];
    svg.querySelectorAll(labels).forEach(t => {
      const b = t.getBoundingClientRect();
      if (b.width === 0 && b.height === 0) return;
      const text = t.textContent;
      if (b.left < frame.left - 0.5 || b.right > frame.right + 0.5 ||
          b.top < frame.top - 0.5 || b.bottom > frame.bottom + 0.5) {
        out.outside.push({svg: si, text: text});
      }
      boxes.push({b: b, text: text});
    });
    // Glyph boxes include the line's ascent and descent: labels on rows of
    // 16 px touch without their letters meeting, so a box is shrunk by a
    // quarter of its height before it is compared.
    for (let i = 0; i < boxes.length; ++i) {
      for (let j = i + 1; j < boxes.length; ++j) {
        const a = boxes[i].b, c = boxes[j].b;
        const ia = Math.min(a.height, a.width) * 0.25, ic = Math.min(c.height, c.width) * 0.25;
        if (a.left + ia < c.right - ic && c.left + ic < a.right - ia &&
            a.top + ia < c.bottom - ic && c.top + ic < a.bottom - ia) {
          out.overlaps.push({svg: si, a: boxes[i].text, b: boxes[j].text});
        }
      }
    }
  });
  out.height = document.documentElement.scrollHeight;
  const t = performance.timing;
  out.load = t.loadEventStart > 0 ? t.loadEventStart - t.navigationStart : t.domComplete - t.navigationStart;
  const pre = document.createElement('pre');
  pre.id = 'normscan-check';
  pre.textContent = JSON.stringify(out);
  document.body.appendChild(pre);
})();
</script>"""


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def browse(browser, args):
    base = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
            "--no-first-run", "--disable-extensions", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile]
    return subprocess.run(base + args, capture_output=True, text=True, timeout=120)


browser = chromium()
if browser is None:
    print("FAIL: Chromium is not installed (Debian package chromium): the reports were not "
          "checked in a browser")
    sys.exit(1)
profile = tempfile.mkdtemp(prefix="normscan-chromium-")
failures = 0
cases = [line.rstrip("\n").split("\t") for line in open(case_file) if line.strip() and not line.startswith("#")]
for fields in cases:
    name, sections, checks, args = fields[0], fields[1].split(","), fields[2], fields[3:]
    report = os.path.join(out_dir, name + ".html")
    run = subprocess.run([binary] + [report if a == "REPORT" else a for a in args],
                         capture_output=True, text=True)
    problems = []
    if run.returncode != 0:
        problems.append("normscan failed: " + run.stderr.strip())
    else:
        html = open(report, encoding="utf-8").read()
        size = os.path.getsize(report)
        if size >= 2 * 1024 * 1024:
            problems.append(f"the report is {size} bytes, not under 2 MB")
        if "<script" in html:
            problems.append("the report has a script")
        for ref in re.findall(r'(?:src|href)\s*=\s*"([^"]*)"|url\(([^)]*)\)', html):
            target = ref[0] or ref[1]
            if target and not target.startswith(("#", "data:")):
                problems.append("the report refers to " + target)
        expected = [c.split("=") for c in checks.split(",") if c]
        checked = os.path.join(out_dir, name + ".checked.html")
        with open(checked, "w", encoding="utf-8") as f:
            f.write(html.replace("<head>", "<head>" + CHECK_HEAD, 1).replace(
                "</body>", CHECK_BODY.replace("__SELECTORS__", json.dumps([s for s, _ in expected])) + "</body>", 1))
        dom = browse(browser, ["--dump-dom", "--virtual-time-budget=5000", "file://" + os.path.abspath(checked)])
        found = re.search(r'<pre id="normscan-check">(.*?)</pre>', dom.stdout, re.S)
        if not found:
            problems.append("the checking script did not run: " + dom.stderr[-400:])
        else:
            result = json.loads(found.group(1).replace("&quot;", '"').replace("&amp;", "&")
                                .replace("&lt;", "<").replace("&gt;", ">"))
            for s in sections:
                if s not in result["sections"]:
                    problems.append("no section " + s)
            for selector, count in expected:
                if result["counts"].get(selector) != int(count):
                    problems.append(f"{selector}: {result['counts'].get(selector)} elements, expected {count}")
            for o in result["overlaps"][:10]:
                problems.append(f"chart {o['svg']}: '{o['a']}' overlaps '{o['b']}'")
            for o in result["outside"][:10]:
                problems.append(f"chart {o['svg']}: '{o['text']}' is cut off at its edge")
            for e in result["errors"]:
                problems.append("script error: " + e)
            for r in result["resources"]:
                problems.append("a request for " + r)
            if result["load"] >= 1000:
                problems.append(f"the page took {result['load']} ms to load")
        height = min(16000, int(result["height"]) + 20) if found else 1400
        shot = os.path.join(out_dir, name + ".png")
        browse(browser, ["--screenshot=" + shot, f"--window-size=800,{height}", "file://" + os.path.abspath(report)])
        if not os.path.exists(shot):
            problems.append("no screenshot")
    status = "ok" if not problems else "FAIL"
    print(f"{status}: {name} ({report})")
    for p in problems:
        print("    " + p)
    failures += bool(problems)
shutil.rmtree(profile, ignore_errors=True)
sys.exit(1 if failures else 0)
