"""The page of `normscan serve` in headless Chromium driven by WebDriver: a
bundled example uploaded, what was read shown, two groups set by clicking,
NormFinder k = 1-2 run with 20 bootstrap resamples, followed by its event
stream, the report read in the page with its charts and the resampling,
and a download equal to the command's output. Screenshots stay in
SCREENSHOTS.

Usage: page_test.py NORMSCAN EXAMPLES_DIR SCREENSHOTS  (with selenium, and
Debian's chromium and chromium-driver)
"""
import os
import re
import signal
import subprocess
import sys
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import Select, WebDriverWait

NORMSCAN, EXAMPLES, SCREENSHOTS = sys.argv[1:4]
TABLE = os.path.abspath(os.path.join(EXAMPLES, "reference_genes_ct.csv"))
GROUPS = "AAAAAABBBBBB"


def main():
    os.makedirs(SCREENSHOTS, exist_ok=True)
    server = subprocess.Popen([NORMSCAN, "serve", "--port", "0"], stdout=subprocess.PIPE, text=True)
    url = server.stdout.readline().split("open ", 1)[1].strip()
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--window-size=1200,1600"):
        options.add_argument(flag)
    browser = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        browser.get(url)
        browser.find_element(By.ID, "files").send_keys(TABLE)
        Select(browser.find_element(By.ID, "command")).select_by_value("normfinder")
        size = browser.find_element(By.ID, "size")
        size.clear()
        size.send_keys("1-2")
        browser.find_element(By.ID, "bootstrap").send_keys("20")
        # What was read, and the two groups set by clicking the treated samples.
        WebDriverWait(browser, 60).until(
            lambda b: len(b.find_elements(By.CSS_SELECTOR, "#samples .sample")) == 12)
        assert "dropped   1 with a missing value: HMBS" in browser.find_element(By.ID, "read").text
        for sample in browser.find_elements(By.CSS_SELECTOR, "#samples .sample"):
            if sample.text.startswith("treat_"):
                sample.click()
        assert browser.find_element(By.ID, "groups").get_attribute("value") == GROUPS
        browser.save_screenshot(os.path.join(SCREENSHOTS, "page-filled.png"))
        browser.find_element(By.ID, "start").click()
        WebDriverWait(browser, 120).until(
            expected_conditions.presence_of_element_located((By.ID, "download-tsv")))
        status = browser.find_element(By.ID, "status").text
        # Followed by the event stream, not by polling.
        fetched = browser.execute_script(
            "return performance.getEntriesByType('resource').map((e) => e.name)")
        assert any("/events?" in name for name in fetched), fetched
        assert not any(re.search(r"/api/jobs/[0-9a-f]{32}\?", name) for name in fetched), fetched
        assert status.startswith("done"), status
        assert "groups    2: A (6 samples), B (6 samples)" in status, status
        tsv = browser.find_element(By.ID, "download-tsv").get_attribute("href")
        browser.switch_to.frame(browser.find_element(By.ID, "report"))
        WebDriverWait(browser, 30).until(
            expected_conditions.presence_of_element_located((By.TAG_NAME, "svg")))
        charts = browser.find_elements(By.TAG_NAME, "svg")
        assert len(charts) >= 2, f"{len(charts)} charts in the report"
        assert "How sure is the ranking?" in browser.find_element(By.TAG_NAME, "body").text
        browser.switch_to.default_content()
        browser.save_screenshot(os.path.join(SCREENSHOTS, "page-report.png"))
        with urllib.request.urlopen(tsv) as response:
            downloaded = response.read()
        direct = subprocess.run([NORMSCAN, "normfinder", TABLE, "--groups", GROUPS, "--size", "1-2",
                                 "--bootstrap", "20", "-q"], check=True, capture_output=True).stdout
        assert downloaded == direct, "the downloaded TSV is not the command's output"

        # A long table with the samples' condition in a column: the groups
        # from that column, read and run.
        long = os.path.abspath(os.path.join(SCREENSHOTS, "long.csv"))
        with open(TABLE) as f:
            rows = [line.strip().replace('"', "").split(",") for line in f if line.strip()]
        with open(long, "w") as f:
            f.write("Sample,Target,Cq,Condition\n")
            for gene, *values in rows[1:]:
                for sample, value in zip(rows[0][1:], values):
                    f.write(f"{sample},{gene},{value},{sample.split('_')[0]}\n")
        browser.get(url)
        browser.find_element(By.ID, "group-column").send_keys("Condition")
        browser.find_element(By.ID, "files").send_keys(long)
        Select(browser.find_element(By.ID, "command")).select_by_value("normfinder")
        WebDriverWait(browser, 60).until(
            lambda b: "samples   12" in b.find_element(By.ID, "read").text)
        assert not browser.find_element(By.ID, "samples").is_displayed()
        assert browser.find_element(By.ID, "groups-read").text == \
            "groups 2: ctrl (6 samples), treat (6 samples)"
        browser.find_element(By.ID, "start").click()
        WebDriverWait(browser, 120).until(
            expected_conditions.presence_of_element_located((By.ID, "download-tsv")))
        status = browser.find_element(By.ID, "status").text
        assert "groups    2: ctrl (6 samples), treat (6 samples)" in status, status
        browser.save_screenshot(os.path.join(SCREENSHOTS, "page-group-column.png"))

        # geNorm after a read: the clicked groups are NormFinder's only.
        browser.get(url)
        browser.find_element(By.ID, "files").send_keys(TABLE)
        WebDriverWait(browser, 60).until(
            lambda b: len(b.find_elements(By.CSS_SELECTOR, "#samples .sample")) == 12)
        browser.find_element(By.ID, "start").click()
        WebDriverWait(browser, 120).until(
            lambda b: b.find_element(By.ID, "status").text.split("\n")[0] in ("done", "failed")
            or b.find_element(By.ID, "status").get_attribute("class") == "error")
        status = browser.find_element(By.ID, "status").text
        assert status.startswith("done"), status
        print(f"page test: done, {len(charts)} charts; screenshots in {SCREENSHOTS}")
    finally:
        browser.quit()
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=60)


if __name__ == "__main__":
    main()
