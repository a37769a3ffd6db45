#!/usr/bin/env python3
"""Opens normscan's HTML reports in headless Chromium, as a reader would open
them from disk, and checks what is rendered.

For each case it runs the binary to write a report, then:
  - loads a copy of the page with a checking script added (the report has no
    script of its own) and reads the script's findings from the dumped DOM:
    every expected section and chart present, as many bars and points as
    genes, no two labels of a chart overlapping and none outside its chart,
    no script error, no resource fetched (no network request); in every
    scatter, every point inside the plot and no point under a name;
  - loads it again with its print styles in force, as the page prints on A4,
    and checks that every chart is whole there: no chart taller than a page
    (the browser does not split a chart across pages) and none clipped;
  - takes a screenshot of the page as it is and of its print layout, and
    prints it to PDF (with its pages as PNG where pdftoppm is installed),
    kept in the output folder;
  - checks the file is under 2 MB and the page loaded in under a second.

Usage: browser_check.py BINARY OUTPUT_DIR CASE_FILE
CASE_FILE: one case a line, tab-separated: a name, the expected section ids
(comma-separated), checks (comma-separated: "selector=count" for the number
of elements, "selector~text" for an element whose text holds that text),
then the normscan arguments (each a field; REPORT stands for the report
path).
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
  out.texts = {};
  for (const sel of __TEXT_SELECTORS__) {
    out.texts[sel] = Array.from(document.querySelectorAll(sel)).map(e => e.textContent);
  }
  out.stray = [];
  out.covered = [];
  document.querySelectorAll('svg').forEach((svg, si) => {
    const area = svg.querySelector('.plot-area');
    if (!area) return;
    const frame = area.getBoundingClientRect();
    const points = Array.from(svg.querySelectorAll('.point')).map(p => p.getBoundingClientRect());
    points.forEach((b, pi) => {
      if (b.left < frame.left - 0.5 || b.right > frame.right + 0.5 ||
          b.top < frame.top - 0.5 || b.bottom > frame.bottom + 0.5) out.stray.push({svg: si, point: pi});
    });
    svg.querySelectorAll('.label').forEach(t => {
      const a = t.getBoundingClientRect(), ia = a.height * 0.25;
      for (const b of points) {
        if (a.left < b.right && b.left < a.right && a.top + ia < b.bottom && b.top < a.bottom - ia) {
          out.covered.push({svg: si, text: t.textContent});
          break;
        }
      }
    });
  });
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


# In print, the page is A4 less its margins of 14 mm (@page in the report's
# style), at 96 px an inch.
PAGE_WIDTH, PAGE_HEIGHT = round((210 - 28) / 25.4 * 96), round((297 - 28) / 25.4 * 96)

# The print styles put in force on the screen: the rules of the report's
# @media print blocks added as plain rules, then every chart measured.
PRINT_BODY = """<script>
(function () {
  const rules = [];
  for (const sheet of document.styleSheets) {
    for (const rule of sheet.cssRules) {
      if (rule.media && rule.media.mediaText === 'print') {
        for (const inner of rule.cssRules) rules.push(inner.cssText);
      }
    }
  }
  const style = document.createElement('style');
  style.textContent = rules.join('\\n');
  document.head.appendChild(style);
  const out = {tall: [], clipped: []};
  document.querySelectorAll('svg').forEach((svg, si) => {
    const b = svg.getBoundingClientRect();
    if (b.height > __PAGE_HEIGHT__) out.tall.push({svg: si, height: b.height, label: svg.getAttribute('aria-label')});
    for (let e = svg.parentElement; e && e !== document.body; e = e.parentElement) {
      const c = e.getBoundingClientRect();
      if (getComputedStyle(e).overflowY !== 'visible' &&
          (c.top > b.top + 0.5 || c.bottom < b.bottom - 0.5)) {
        out.clipped.push({svg: si, label: svg.getAttribute('aria-label')});
        break;
      }
    }
  });
  const pre = document.createElement('pre');
  pre.id = 'normscan-print';
  pre.textContent = JSON.stringify(out);
  document.body.appendChild(pre);
})();
</script>""".replace("__PAGE_HEIGHT__", str(PAGE_HEIGHT))


def found_json(dom, element):
    found = re.search(r'<pre id="' + element + r'">(.*?)</pre>', dom, re.S)
    if not found:
        return None
    return json.loads(found.group(1).replace("&quot;", '"').replace("&amp;", "&")
                      .replace("&lt;", "<").replace("&gt;", ">"))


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
        expected = [c.split("=") for c in checks.split(",") if c and "~" not in c]
        wanted = [c.split("~", 1) for c in checks.split(",") if "~" in c]
        checked = os.path.join(out_dir, name + ".checked.html")
        with open(checked, "w", encoding="utf-8") as f:
            f.write(html.replace("<head>", "<head>" + CHECK_HEAD, 1).replace(
                "</body>", CHECK_BODY.replace("__SELECTORS__", json.dumps([s for s, _ in expected]))
                .replace("__TEXT_SELECTORS__", json.dumps([s for s, _ in wanted])) + "</body>", 1))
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
            for selector, text in wanted:
                if not any(text in t for t in result["texts"].get(selector, [])):
                    problems.append(f"{selector}: no element says '{text}' "
                                    f"(they say {result['texts'].get(selector)})")
            for o in result["stray"][:10]:
                problems.append(f"chart {o['svg']}: point {o['point']} lies outside the plot")
            for o in result["covered"][:10]:
                problems.append(f"chart {o['svg']}: the name '{o['text']}' covers a point")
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
        printed = os.path.join(out_dir, name + ".print.html")
        with open(printed, "w", encoding="utf-8") as f:
            f.write(html.replace("</body>", PRINT_BODY + "</body>", 1))
        dom = browse(browser, ["--dump-dom", "--virtual-time-budget=5000",
                               f"--window-size={PAGE_WIDTH},1200", "file://" + os.path.abspath(printed)])
        layout = found_json(dom.stdout, "normscan-print")
        if layout is None:
            problems.append("the print check did not run: " + dom.stderr[-400:])
        else:
            for o in layout["tall"]:
                problems.append(f"print: chart {o['svg']} ('{o['label']}') is {o['height']:.0f} px "
                                f"tall, more than a page ({PAGE_HEIGHT} px)")
            for o in layout["clipped"]:
                problems.append(f"print: chart {o['svg']} ('{o['label']}') is clipped")
        shot = os.path.join(out_dir, name + ".print.png")
        browse(browser, ["--screenshot=" + shot, f"--window-size={PAGE_WIDTH},{height}",
                         "file://" + os.path.abspath(printed)])
        pdf = os.path.join(out_dir, name + ".pdf")
        browse(browser, ["--print-to-pdf=" + pdf, "--no-pdf-header-footer", "file://" + os.path.abspath(report)])
        if not os.path.exists(pdf):
            problems.append("no PDF printed")
        elif shutil.which("pdftoppm"):
            subprocess.run(["pdftoppm", "-png", "-r", "60", pdf, os.path.join(out_dir, name + ".pdf")],
                           capture_output=True)
    status = "ok" if not problems else "FAIL"
    print(f"{status}: {name} ({report})")
    for p in problems:
        print("    " + p)
    failures += bool(problems)
shutil.rmtree(profile, ignore_errors=True)
sys.exit(1 if failures else 0)
