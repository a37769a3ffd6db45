"""The HTTP API of `normscan serve`, driven as a client would: the token,
a job from upload to results (equal to the command's own output), every
refusal, cancelling, the event stream, jobs side by side, a restart on a
data folder, the reading options and groups from a column or a sheet, the
caps on the queue and the data folder, and twenty jobs at once.

Usage: api_test.py NORMSCAN EXAMPLES_DIR SCRATCH_DIR
"""
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.request
import uuid

NORMSCAN, EXAMPLES, SCRATCH = sys.argv[1:4]
TABLE = os.path.join(EXAMPLES, "reference_genes_ct.csv")
GROUPS = "AAAAAABBBBBB"


class Server:
    def __init__(self, *options):
        # The jobs' runs on two threads: the suite shares the machine.
        self.process = subprocess.Popen(
            [NORMSCAN, "serve", "--port", "0", *options], env=dict(os.environ, OMP_NUM_THREADS="2"),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        lines = []
        while True:
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("no address: " + "".join(lines) + self.process.stderr.read())
            lines.append(line)
            if "open http" in line:
                break
        self.first = lines[0]
        self.url = line.split("open ", 1)[1].strip()
        self.data = self.process.stdout.readline().split("jobs in ", 1)[1].split(" (")[0].strip()
        self.base, self.token = self.url.split("/?token=")

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=60)
        self.process.stdout.close()
        self.process.stderr.close()

    def request(self, path, data=None, headers=None, token=True):
        headers = dict(headers or {})
        if token is True:
            headers["Authorization"] = "Bearer " + self.token
        elif token:
            headers["Authorization"] = "Bearer " + token
        req = urllib.request.Request(self.base + path, data=data, headers=headers,
                                     method="POST" if data is not None else "GET")
        try:
            with urllib.request.urlopen(req, timeout=60) as response:
                return response.status, response.read()
        except urllib.error.HTTPError as error:
            return error.code, error.read()

    def submit(self, options, files=((TABLE, None),), sheet=None, path="/api/jobs"):
        parts = []
        for table, name in files:
            with open(table, "rb") as f:
                parts.append(("table", name or os.path.basename(table), f.read()))
        if sheet:
            with open(sheet, "rb") as f:
                parts.append(("groups", os.path.basename(sheet), f.read()))
        parts.append(("options", "options.json", json.dumps(options).encode()))
        status, reply = self.request(path, *multipart(parts))
        return status, json.loads(reply)

    def events(self, job_id):
        """The status JSON of every event of the job's stream, as they come."""
        req = urllib.request.Request(f"{self.base}/api/jobs/{job_id}/events",
                                     headers={"Authorization": "Bearer " + self.token})
        with urllib.request.urlopen(req, timeout=60) as response:
            assert response.headers["Content-Type"].startswith("text/event-stream")
            for line in response:
                if line.startswith(b"data: "):
                    yield json.loads(line[6:])

    def job(self, job_id):
        status, body = self.request("/api/jobs/" + job_id)
        assert status == 200, body
        return json.loads(body)

    def wait(self, job_id, timeout=300):
        end = time.time() + timeout
        while time.time() < end:
            job = self.job(job_id)
            if job["state"] not in ("queued", "running"):
                return job
            time.sleep(0.1)
        raise AssertionError("job did not finish: " + job_id)


def command_output(arguments, fmt):
    out = os.path.join(SCRATCH, "direct." + fmt)
    subprocess.run([NORMSCAN, *arguments, "-o", out, "--format", fmt, "-q"], check=True)
    with open(out, "rb") as f:
        return f.read()


def multipart(parts):
    """A form of (field, file name, bytes) parts: the body and its headers."""
    boundary = uuid.uuid4().hex
    body = b""
    for field, name, content in parts:
        body += (f'--{boundary}\r\nContent-Disposition: form-data; name="{field}"; '
                 f'filename="{name}"\r\n\r\n').encode() + content + b"\r\n"
    body += f"--{boundary}--\r\n".encode()
    return body, {"Content-Type": "multipart/form-data; boundary=" + boundary}


def multipart_table():
    """The bundled table as the only part of a form."""
    with open(TABLE, "rb") as f:
        return multipart([("table", "t.csv", f.read())])


def long_table(path):
    """The bundled table as a long one, one row per sample and gene, with the
    samples' condition in a column of its own (the genes with a missing
    value left out)."""
    with open(TABLE) as f:
        rows = [line.strip().replace('"', "").split(",") for line in f if line.strip()]
    samples = rows[0][1:]
    with open(path, "w") as f:
        f.write("Sample,Target,Cq,Condition\n")
        for gene, *values in rows[1:]:
            if "NA" in values or "" in values:
                continue
            for sample, value in zip(samples, values):
                f.write(f"{sample},{gene},{value},{sample.split('_')[0]}\n")
    return path


def large_table(path, genes=40, samples=12):
    rng = random.Random(7)
    with open(path, "w") as f:
        f.write("gene\t" + "\t".join(f"s{j}" for j in range(samples)) + "\n")
        for i in range(genes):
            f.write(f"g{i}\t" + "\t".join(f"{20 + rng.random() * 4:.3f}"
                                          for _ in range(samples)) + "\n")
    return path


class Api(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SCRATCH, exist_ok=True)
        cls.server = Server("--max-upload", "0.5", "--jobs", "2")
        # geNorm at k = 7 on 60 genes: 386 million combinations, a run of
        # minutes on two threads, long enough to be cancelled while it runs.
        cls.large = large_table(os.path.join(SCRATCH, "large.tsv"), genes=60)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_token_missing_or_wrong_is_refused(self):
        for token in (None, "", "0" * 48, self.server.token[:-1], self.server.token + "0"):
            for path in ("/", "/api/jobs", "/api/jobs/" + "0" * 32 + "/events"):
                status, _ = self.server.request(path, token=token if token is not None else False)
                self.assertEqual(status, 401, (token, path))
        status, page = self.server.request("/?token=" + self.server.token, token=False)
        self.assertEqual(status, 200)
        self.assertIn(b"<form", page)

    def test_a_job_gives_the_commands_output_in_every_format(self):
        status, reply = self.server.submit(
            {"command": "normfinder", "size": "1-2", "groups": GROUPS, "top": 5})
        self.assertEqual(status, 201, reply)
        job = self.server.wait(reply["id"])
        self.assertEqual(job["state"], "done", job)
        self.assertIn("dropped   1 with a missing value: HMBS", job["log"])
        arguments = ["normfinder", TABLE, "--groups", GROUPS, "--size", "1-2", "--top", "5"]
        for fmt in ("tsv", "csv", "json"):
            status, body = self.server.request(f"/api/jobs/{reply['id']}/results.{fmt}")
            self.assertEqual(status, 200)
            direct = command_output(arguments, fmt)
            if fmt == "json":  # names the table as the run was given it
                body, direct = json.loads(body), json.loads(direct)
                self.assertEqual(body["table"].pop("file"), "inputs/input-1.csv")
                self.assertEqual(direct["table"].pop("file"), TABLE)
                # The same bytes under the upload's name.
                [ours], [theirs] = body["table"].pop("inputs"), direct["table"].pop("inputs")
                self.assertEqual(ours.pop("file"), "inputs/input-1.csv")
                self.assertEqual(theirs.pop("file"), TABLE)
                self.assertEqual(ours, theirs)
            self.assertEqual(body, direct, fmt)
        status, report = self.server.request(f"/api/jobs/{reply['id']}/results.html")
        self.assertEqual(status, 200)
        self.assertIn(b"<svg", report)
        listed = json.loads(self.server.request("/api/jobs")[1])
        self.assertIn(reply["id"], [j["id"] for j in listed])

    def test_what_was_read(self):
        status, reply = self.server.request("/api/read", *multipart_table())
        self.assertEqual(status, 200, reply)
        read = json.loads(reply)
        self.assertTrue(read["ok"])
        self.assertEqual(read["samples"], [f"ctrl_{i}" for i in range(1, 7)] +
                         [f"treat_{i}" for i in range(1, 7)])
        self.assertIn("dropped   1 with a missing value: HMBS", read["log"])

    def test_refusals(self):
        cases = [
            ({"command": "normfinder", "size": "1-99x"}, 400, "-k: expected N or a range"),
            ({"command": "genorm", "output": "/etc/passwd"}, 400, "\"output\" is not an option"),
            ({"command": "genorm", "report": "x.html"}, 400, "\"report\" is not an option"),
            ({"command": "genorm", "../x": "1"}, 400, "not an option a job can set"),
            ({"command": "normfinder", "groups-file": "/etc/passwd"}, 400, "not an option"),
            ({"command": "genorm", "k": "2"}, 400, "not an option a job can set"),
            # a value stays the option's value, never an option of its own
            ({"command": "genorm", "size": "--output=/tmp/x"}, 400, "-k"),
            ({"command": "genorm", "top": "1 --report=x.html"}, 400, "--top"),
            ({"command": "rm"}, 400, "\"command\" must be"),
            ({"command": "genorm", "no-such-option": True}, 400, "no-such-option"),
            ({"command": "normfinder", "groups": "AB"}, None, None),  # the command's own failure
        ]
        for options, status, message in cases:
            got, reply = self.server.submit(options)
            if status is None:
                self.assertEqual(got, 201, reply)
                job = self.server.wait(reply["id"])
                self.assertEqual(job["state"], "failed", job)
                self.assertIn("normscan: error:", job["log"])
                continue
            self.assertEqual(got, status, (options, reply))
            self.assertIn(message, reply["error"], options)
        status, body = self.server.request("/api/jobs/" + "0" * 32)
        self.assertEqual(status, 404)
        status, body = self.server.request("/api/jobs/" + "0" * 32 + "/events")
        self.assertEqual(status, 404)
        status, body = self.server.request("/api/jobs/" + "0" * 32 + "/results.tsv")
        self.assertEqual(status, 404)

    def test_the_bad_option_message_is_the_commands(self):
        _, reply = self.server.submit({"command": "genorm", "top": "many"})
        direct = subprocess.run([NORMSCAN, "genorm", TABLE, "--top", "many"],
                                capture_output=True, text=True)
        self.assertEqual(direct.returncode, 2)
        self.assertEqual("normscan: " + reply["error"] + "\n", direct.stderr)

    def test_an_oversized_upload_is_refused(self):
        big = os.path.join(SCRATCH, "big.tsv")
        large_table(big, genes=8000, samples=12)
        status, reply = self.server.submit({"command": "genorm"}, files=((big, None),))
        self.assertEqual(status, 413)
        self.assertIn("--max-upload 0.5 MB", reply["error"])

    def test_client_file_names_never_become_paths(self):
        for name in ("../../escape.csv", "/tmp/abs.csv", "a/b\\c.csv", "..", "x.csv;rm -rf"):
            status, reply = self.server.submit({"command": "genorm"}, files=((TABLE, name),))
            self.assertEqual(status, 201, (name, reply))
            job = self.server.wait(reply["id"])
            self.assertEqual(job["state"], "done", job)
            self.assertTrue(all(a.startswith("inputs/input-") for a in job["arguments"][:1]))
            self.assertRegex(job["arguments"][0], r"^inputs/input-1(\.[A-Za-z0-9]+)?$")
        self.assertFalse(os.path.exists("/tmp/abs.csv.normscan"))

    def test_cancel_a_running_and_a_queued_job(self):
        slow = {"command": "genorm", "size": "7"}
        ids = [self.server.submit(slow, files=((self.large, None),))[1]["id"] for _ in range(3)]
        deadline = time.time() + 60
        while self.server.job(ids[0])["state"] != "running" and time.time() < deadline:
            time.sleep(0.05)
        queued = self.server.job(ids[2])
        self.assertEqual(queued["state"], "queued")
        self.assertGreaterEqual(queued["place"], 1)
        # The progress pushed as events: the status JSON, the terminal's line.
        streams = {job_id: self.server.events(job_id) for job_id in ids}
        first = next(streams[ids[2]])
        self.assertEqual((first["state"], first["place"]), ("queued", queued["place"]))
        for event in streams[ids[0]]:
            if event["progress"]:
                break
        self.assertEqual(event["state"], "running")
        self.assertRegex(event["progress"], r"genorm k = 7: .* combinations")
        self.assertEqual(set(event), set(self.server.job(ids[0])))
        for job_id in ids:
            status, _ = self.server.request(f"/api/jobs/{job_id}/cancel", b"")
            self.assertEqual(status, 200)
        # Each stream ends with the job.
        for job_id in ids:
            self.assertEqual(list(streams[job_id])[-1]["state"], "cancelled")
        for job_id in ids:
            self.assertEqual(self.server.wait(job_id, 60)["state"], "cancelled")
            status, _ = self.server.request(f"/api/jobs/{job_id}/results.tsv")
            self.assertEqual(status, 404)

    def test_jobs_side_by_side(self):
        ids = [self.server.submit({"command": c, "size": "1-2"})[1]["id"]
               for c in ("genorm", "bestkeeper", "deltact", "genorm")]
        for job_id in ids:
            self.assertEqual(self.server.wait(job_id)["state"], "done")


class Restart(unittest.TestCase):
    def test_finished_jobs_survive_a_restart_on_a_data_folder(self):
        data = os.path.join(SCRATCH, "data")
        shutil.rmtree(data, ignore_errors=True)
        first = Server("--data-dir", data)
        _, reply = first.submit({"command": "genorm", "size": "1-2"})
        self.assertEqual(first.wait(reply["id"])["state"], "done")
        _, before = first.request(f"/api/jobs/{reply['id']}/results.json")
        first.stop()
        second = Server("--data-dir", data)
        try:
            self.assertNotEqual(first.token, second.token)
            self.assertEqual(second.job(reply["id"])["state"], "done")
            self.assertEqual(second.request(f"/api/jobs/{reply['id']}/results.json"),
                             (200, before))
        finally:
            second.stop()

    def test_a_temporary_data_folder_is_removed_and_the_network_is_named(self):
        server = Server("--host", "0.0.0.0")
        self.assertIn("reachable from the network", server.first)
        status, _ = server.request("/api/jobs")
        self.assertEqual(status, 200)
        self.assertTrue(os.path.isdir(server.data))
        server.stop()
        self.assertFalse(os.path.exists(server.data))


    def test_finished_jobs_are_removed_after_the_retention_time(self):
        server = Server("--keep-hours", "0.0001")  # 0.36 s; the sweep runs every 10 s
        try:
            _, reply = server.submit({"command": "genorm"})
            self.assertEqual(server.wait(reply["id"])["state"], "done")
            deadline = time.time() + 30
            while server.request("/api/jobs/" + reply["id"])[0] == 200 and time.time() < deadline:
                time.sleep(0.2)
            self.assertEqual(server.request("/api/jobs/" + reply["id"])[0], 404)
            self.assertFalse(os.path.exists(os.path.join(server.data, reply["id"])))
        finally:
            server.stop()


class Groups(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server()
        cls.long = long_table(os.path.join(SCRATCH, "long.csv"))

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def results(self, options, **upload):
        status, reply = self.server.submit(options, **upload)
        self.assertEqual(status, 201, reply)
        job = self.server.wait(reply["id"])
        self.assertEqual(job["state"], "done", job)
        return job, self.server.request(f"/api/jobs/{reply['id']}/results.tsv")[1]

    def test_the_read_view_takes_the_reading_options(self):
        cases = [  # options, ok, in the log or the error
            ({}, True, "long table"),
            ({"layout": "long", "group-column": "Condition"}, True, "samples   12"),
            ({"group-column": "Nope"}, False, "Nope"),
            ({"layout": "wide"}, False, "normscan: error:"),
            ({"value-column": "Target"}, False, "normscan: error:"),
        ]
        for options, ok, text in cases:
            status, read = self.server.submit(options, files=((self.long, None),), path="/api/read")
            self.assertEqual(status, 200, (options, read))
            self.assertEqual(read["ok"], ok, (options, read))
            self.assertIn(text, read["log"], options)
            if options.get("group-column") == "Condition":
                self.assertEqual(read["groups"], "2: ctrl (6 samples), treat (6 samples)")
        # The groups of a sheet, or NormFinder's refusal of them.
        lonely = os.path.join(SCRATCH, "lonely.tsv")
        with open(lonely, "w") as f:
            f.write("".join(f"{s}\t{'solo' if s == 'ctrl_1' else 'rest'}\n" for s in
                            [f"ctrl_{i}" for i in range(1, 7)] + [f"treat_{i}" for i in range(1, 7)]))
        for sheet, ok, groups, text in (
                (os.path.join(EXAMPLES, "reference_genes_groups.tsv"), True,
                 "2: control (6 samples), treated (6 samples)", "samples   12"),
                (lonely, False, "", "normscan: error: group \"solo\" has 1 sample")):
            status, read = self.server.submit({}, sheet=sheet, path="/api/read")
            self.assertEqual(status, 200, read)
            self.assertEqual((read["ok"], read["groups"]), (ok, groups), read)
            self.assertIn(text, read["log"])
        for options, message in (({"top": "5"}, "not an option of reading a table"),
                                 ({"layout": "sideways"}, "--layout")):
            status, reply = self.server.submit(options, files=((self.long, None),), path="/api/read")
            self.assertEqual(status, 400, reply)
            self.assertIn(message, reply["error"])

    def test_groups_from_a_column_and_from_a_sheet_are_the_commands(self):
        sheet = os.path.join(EXAMPLES, "reference_genes_groups.tsv")
        for options, upload, direct in (
                ({"group-column": "Condition"}, {"files": ((self.long, None),)},
                 [self.long, "--group-column", "Condition"]),
                ({}, {"sheet": sheet}, [TABLE, "--groups-file", sheet])):
            job, tsv = self.results({"command": "normfinder", **options}, **upload)
            self.assertIn("groups    2: ", job["log"])
            self.assertEqual(tsv, command_output(["normfinder", *direct], "tsv"))
        status, reply = self.server.submit({"command": "normfinder", "groups": GROUPS}, sheet=sheet)
        self.assertEqual(status, 400)
        self.assertIn("--groups", reply["error"])


class Caps(unittest.TestCase):
    def test_a_full_queue_is_refused_and_frees_with_the_jobs(self):
        server = Server("--max-queue", "2")
        large = large_table(os.path.join(SCRATCH, "caps.tsv"), genes=60)
        try:
            slow = {"command": "genorm", "size": "7"}
            ids = [server.submit(slow, files=((large, None),))[1]["id"]]
            deadline = time.time() + 60
            while server.job(ids[0])["state"] != "running" and time.time() < deadline:
                time.sleep(0.05)
            ids += [server.submit(slow, files=((large, None),))[1]["id"] for _ in range(2)]
            status, reply = server.submit({"command": "genorm"})
            self.assertEqual(status, 429)
            self.assertIn("the queue is full: 2 jobs wait (--max-queue 2)", reply["error"])
            server.request(f"/api/jobs/{ids[2]}/cancel", b"")
            status, reply = server.submit({"command": "genorm"})
            self.assertEqual(status, 201, reply)
            for job_id in ids + [reply["id"]]:
                server.request(f"/api/jobs/{job_id}/cancel", b"")
        finally:
            server.stop()

    def test_a_full_data_folder_refuses_uploads(self):
        data = os.path.join(SCRATCH, "full")
        shutil.rmtree(data, ignore_errors=True)
        os.makedirs(data)
        with open(os.path.join(data, "other.bin"), "wb") as f:
            f.write(b"x" * 60_000)
        # 0.06 MB: room for one table (1.2 kB) beside the 60 kB, not for its results too.
        server = Server("--data-dir", data, "--max-disk", "0.06")
        try:
            status, reply = server.submit({"command": "genorm", "size": "1-2"})
            self.assertEqual(status, 201, reply)
            self.assertEqual(server.wait(reply["id"])["state"], "done")
            for path in ("/api/jobs", "/api/read"):
                status, reply = server.submit({"command": "genorm"}) if path == "/api/jobs" else \
                    server.request(path, *multipart_table())
                self.assertEqual(status, 507, reply)
                error = reply["error"] if isinstance(reply, dict) else json.loads(reply)["error"]
                self.assertIn("data folder is full (--max-disk 0.06 MB)", error)
        finally:
            server.stop()

    def test_scratch_folders_of_reads_are_removed(self):
        data = os.path.join(SCRATCH, "scratch")
        shutil.rmtree(data, ignore_errors=True)
        os.makedirs(os.path.join(data, "read-" + "0" * 32, "inputs"))
        server = Server("--data-dir", data)
        try:
            self.assertEqual(os.listdir(data), [])
            status, _ = server.request("/api/read", *multipart_table())
            self.assertEqual(status, 200)
            self.assertEqual(os.listdir(data), [])
        finally:
            server.stop()


class Load(unittest.TestCase):
    def test_twenty_jobs_at_once_all_complete_in_order(self):
        server = Server()
        try:
            ids = [server.submit({"command": "deltact", "size": "1-2"})[1]["id"]
                   for _ in range(20)]
            jobs = [server.wait(job_id) for job_id in ids]
            self.assertEqual([j["state"] for j in jobs], ["done"] * 20)
            self.assertEqual([j["order"] for j in jobs], list(range(1, 21)))
            with open(f"/proc/{server.process.pid}/status") as f:
                rss = [l for l in f if l.startswith("VmHWM")][0]
            print("server peak resident memory after 20 jobs:", rss.split(":")[1].strip())
        finally:
            server.stop()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
