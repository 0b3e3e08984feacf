#!/usr/bin/env python3
"""Browse timings end to end through vexlo-testhost on a generated library.

Makes a library of VEXLO_BENCH_ROWS rows (default 1,000,000) with the bench
library generator, marks every still photo hashed (so that the analysis, which
runs without models here, has nothing to do), starts the test host on it and
reports, as p50 and p99 over repeated calls after a first one (told apart):
the first page, a page at offset 999,800 (rows - 200 for other sizes), the
count, the day groups, the facet counts of the whole library, 20 photos at
positions and the map points; and the time from starting the host to its
first page. VEXLO_CHECK_LIBRARY=FILE reuses the library kept there by an
earlier run of the same size (or keeps this run's there). Timings, not tests:
run by hand, never by ctest.

usage: bench/testhost_checks.py [BUILD_DIR]
"""
import json
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
rows = int(os.environ.get("VEXLO_BENCH_ROWS", "1000000"))
repeat = int(os.environ.get("VEXLO_CHECK_REPEAT", "30"))
# A library made by an earlier run, reused (copied) when it exists, else kept there.
kept = os.environ.get("VEXLO_CHECK_LIBRARY")


def make_library(work):
    data = os.path.join(work, "data", "app.vexlo.desktop")
    os.makedirs(data, mode=0o700)
    if kept and os.path.exists(kept):
        shutil.copyfile(kept, os.path.join(data, "vexlo.db"))
        return os.path.join(work, "data")
    env = dict(os.environ, VEXLO_BENCH_ROWS=str(rows), VEXLO_BENCH_KEEP="1")
    made = subprocess.run([os.path.join(build, "bench", "library_bench"), "--benchmark_filter=^$"],
                          env=env, capture_output=True, text=True, check=True)
    path = next(line.split(" rows in ", 1)[1] for line in made.stderr.splitlines() if " rows in " in line)
    db = sqlite3.connect(path)
    db.execute("UPDATE photos SET quick_key = 'k' || id, hash = 'h' || id WHERE kind = 0")
    db.commit()
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
    if kept:
        shutil.copyfile(path, kept)
    shutil.move(path, os.path.join(data, "vexlo.db"))
    shutil.rmtree(os.path.dirname(path), ignore_errors=True)
    return os.path.join(work, "data")


class Host:
    def __init__(self, data):
        env = dict(os.environ, XDG_DATA_HOME=data)
        self.started = time.monotonic()
        self.proc = subprocess.Popen([os.path.join(build, "tools", "vexlo-testhost")], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        url, token = line.split("listening on ", 1)[1].split(" token=")
        self.url, self.token = url.strip(), token.strip()

    def call(self, name, args):
        req = urllib.request.Request(self.url + "/ipc/" + name, data=json.dumps(args).encode(),
                                     headers={"X-Vexlo-Token": self.token, "Content-Type": "application/json"})
        t0 = time.monotonic()
        with urllib.request.urlopen(req, timeout=120) as r:
            body = r.read()
        return time.monotonic() - t0, json.loads(body)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=60)


def quantiles(samples):
    s = sorted(samples)
    return s[len(s) // 2] * 1000, s[min(len(s) - 1, int(len(s) * 0.99))] * 1000


def main():
    work = tempfile.mkdtemp(prefix="vexlo-checks-")
    try:
        data = make_library(work)
        host = Host(data)
        try:
            while True:
                try:
                    _, page = host.call("list_photos", {"offset": 0, "limit": 200})
                    if page:
                        break
                except OSError:
                    pass
                time.sleep(0.01)
            print(f"start-up to the first page: {(time.monotonic() - host.started) * 1000:.0f} ms ({rows} rows)")
            deep = max(0, min(999_800, rows - 200))
            calls = [
                ("list_photos offset 0", "list_photos", {"offset": 0, "limit": 200}),
                (f"list_photos offset {deep}", "list_photos", {"offset": deep, "limit": 200}),
                ("count_photos", "count_photos", {}),
                ("list_day_groups", "list_day_groups", {}),
                ("facet_counts", "facet_counts", {"tripDates": False, "tripWindows": []}),
                ("photos_at 20", "photos_at", {"indexes": [i * (rows // 25) for i in range(20)]}),
                ("list_geo_points", "list_geo_points", {}),
            ]
            results = {}
            for label, name, args in calls:
                first, _ = host.call(name, args)  # the first call may build what later ones reuse
                print(f"{label}: first call {first * 1000:.1f} ms")
                samples = [host.call(name, args)[0] for _ in range(repeat)]
                results[label] = quantiles(samples)
                print(f"{label}: p50 {results[label][0]:.1f} ms, p99 {results[label][1]:.1f} ms")
            first, deep_page = results["list_photos offset 0"][0], results[f"list_photos offset {deep}"][0]
            print(f"deep page over first page (p50): {deep_page / max(first, 1e-9):.2f}")
        finally:
            host.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
