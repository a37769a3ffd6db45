"""`normscan serve` under load: N jobs submitted at once on loopback (one
thread each, released together), every one checked to complete, in the
order the queue took them (with --jobs 1 each starts after the one before
it ended) and none lost; the server's peak resident memory (VmHWM) and the
peak of the server and its jobs together, sampled every 10 ms.

    python3 bench/serve_load.py NORMSCAN TABLE [JOBS] [OPTIONS_JSON]

JOBS defaults to 20; OPTIONS_JSON to a geNorm run of k = 1-2. The jobs
run on OMP_NUM_THREADS threads when set (the machine may be shared).
"""
import json
import os
import signal
import subprocess
import sys
import threading
import time
import urllib.request
import uuid

NORMSCAN, TABLE = sys.argv[1:3]
JOBS = int(sys.argv[3]) if len(sys.argv) > 3 else 20
OPTIONS = json.loads(sys.argv[4]) if len(sys.argv) > 4 else {"command": "genorm", "size": "1-2"}


def rss_kb(pid, field="VmRSS"):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return 0


def children(pid):
    """The children of every thread of the process (a job's run is the child of a worker)."""
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/children") as f:
                    found += [int(c) for c in f.read().split()]
            except FileNotFoundError:
                pass
    except FileNotFoundError:
        pass
    return found


def main():
    server = subprocess.Popen([NORMSCAN, "serve", "--port", "0", "--max-queue", str(JOBS)],
                              stdout=subprocess.PIPE, text=True)
    url = server.stdout.readline().split("open ", 1)[1].strip()
    base, token = url.split("/?token=")
    headers = {"Authorization": "Bearer " + token}

    def call(path, data=None, extra=None):
        request = urllib.request.Request(base + path, data=data, headers={**headers, **(extra or {})},
                                         method="POST" if data is not None else "GET")
        with urllib.request.urlopen(request, timeout=600) as response:
            return response.status, json.loads(response.read())

    with open(TABLE, "rb") as f:
        content = f.read()
    boundary = uuid.uuid4().hex
    body = (f'--{boundary}\r\nContent-Disposition: form-data; name="table"; filename="'
            f'{os.path.basename(TABLE)}"\r\n\r\n').encode() + content + (
        f'\r\n--{boundary}\r\nContent-Disposition: form-data; name="options"; '
        f'filename="options.json"\r\n\r\n').encode() + json.dumps(OPTIONS).encode() + (
        f"\r\n--{boundary}--\r\n").encode()
    form = {"Content-Type": "multipart/form-data; boundary=" + boundary}

    peak = [0]
    sampling = [True]

    def sample():
        while sampling[0]:
            total = rss_kb(server.pid) + sum(rss_kb(c) for c in children(server.pid))
            peak[0] = max(peak[0], total)
            time.sleep(0.01)

    sampler = threading.Thread(target=sample)
    sampler.start()
    gate = threading.Barrier(JOBS)
    ids = [None] * JOBS

    def submit(i):
        gate.wait()
        status, reply = call("/api/jobs", body, form)
        assert status == 201, reply
        ids[i] = reply["id"]

    start = time.time()
    submitters = [threading.Thread(target=submit, args=(i,)) for i in range(JOBS)]
    for t in submitters:
        t.start()
    for t in submitters:
        t.join()
    submitted = time.time() - start
    while True:
        jobs = call("/api/jobs")[1]
        if all(j["state"] not in ("queued", "running") for j in jobs):
            break
        time.sleep(0.05)
    wall = time.time() - start
    sampling[0] = False
    sampler.join()
    hwm = rss_kb(server.pid, "VmHWM")
    server.send_signal(signal.SIGTERM)
    server.wait(timeout=60)

    mine = [j for j in jobs if j["id"] in ids]
    assert None not in ids and len(mine) == JOBS, "a job was lost"
    assert all(j["state"] == "done" for j in mine), [j["log"] for j in mine if j["state"] != "done"]
    started = sorted(mine, key=lambda j: j["order"])
    assert [j["order"] for j in started] == list(range(1, JOBS + 1)), "orders are not 1..N"
    ends = [j["finished"] for j in started]
    assert ends == sorted(ends), "a job ended before one started earlier"
    print(f"{JOBS} jobs submitted at once in {submitted:.2f} s, all done in start order "
          f"in {wall:.1f} s")
    print(f"server peak resident memory (VmHWM): {hwm / 1024:.1f} MB")
    print(f"peak of the server and its running jobs together: {peak[0] / 1024:.1f} MB")


if __name__ == "__main__":
    main()
