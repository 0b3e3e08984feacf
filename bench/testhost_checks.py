#!/usr/bin/env python3
"""Browse timings end to end through vexlo-testhost on a generated library.

Makes a library of VEXLO_BENCH_ROWS rows (default 1,000,000) with the bench
library generator (with what the sidebar counts: machine tags, people, picks,
user tags, sharing), none of them keyed or hashed yet, so that the analysis
(without models here) works through them while the calls are timed: their
files do not exist, so each is read, found unreadable and written back. It
starts the test host on it and reports, as p50
and p99 over repeated calls after a first one (told apart): the first page,
a page at offset 999,800 (rows - 200 for other sizes), the count, the day
groups, the facet counts of the whole library
without and with three switches and of one folder's month (each call a
recent period apart, so that none is a remembered answer), 20 photos at
positions, the map points and the map's pins (the whole world at zoom 2, a
street at zoom 19: the first call of each reads the located items); and the
time from starting the host to its
first page. The host is started twice: on the library as made (the facet
counts read every row), then again on the same file, where they read the copy
the first run kept. Beside them the sqlite3 program answers like queries on
the same file (the anchor, warm in one process), and the machine's load and
the CPUs the host may use are given.
VEXLO_CHECK_LIBRARY=FILE reuses the library kept there by an earlier run of
the same size (or keeps this run's there). Timings, not tests: run by hand,
never by ctest. With --make-library FILE it only makes the library (of
VEXLO_BENCH_ROWS rows) at FILE, for the other benchmarks and tests that
browse one; --plain makes it without what the sidebar counts (quicker).
VEXLO_BENCH_TIMES=N then copies its rows N times over (10 for ten million
rows from the quickly made million).

usage: bench/testhost_checks.py [BUILD_DIR] [--make-library FILE [--plain]]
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

args = sys.argv[1:]
make_only = None
if "--make-library" in args:
    at = args.index("--make-library")
    make_only = os.path.abspath(args[at + 1])
    del args[at:at + 2]
plain = "--plain" in args
if plain:
    args.remove("--plain")
build = os.path.abspath(args[0] if args else "build")
rows = int(os.environ.get("VEXLO_BENCH_ROWS", "1000000"))
times = int(os.environ.get("VEXLO_BENCH_TIMES", "1"))
repeat = int(os.environ.get("VEXLO_CHECK_REPEAT", "30"))
# A library made by an earlier run, reused (copied) when it exists, else kept there.
kept = make_only or os.environ.get("VEXLO_CHECK_LIBRARY")


def grow(db, times):
    """Every row copied times - 1 more times, each copy a second later under a
    folder of its own; the photos' indexes and triggers are set aside meanwhile."""
    if times <= 1:
        return
    schema = db.execute("SELECT type, name, sql FROM sqlite_master WHERE tbl_name = 'photos' "
                        "AND type IN ('index', 'trigger') AND sql IS NOT NULL").fetchall()
    for kind, name, _ in schema:
        db.execute(f'DROP {kind.upper()} "{name}"')
    n = db.execute("SELECT max(id) FROM photos").fetchone()[0]
    columns = [r[1] for r in db.execute("PRAGMA table_info(photos)")]
    for k in range(1, times):
        changed = {"id": f"id + {k * n}", "path": f"replace(path, '/photos/', '/photos/{k}/')",
                   "taken_at": f"taken_at + {k}", "quick_key": f"quick_key || '-{k}'", "hash": f"hash || '-{k}'"}
        db.execute(f"INSERT INTO photos ({', '.join(columns)}) "
                   f"SELECT {', '.join(changed.get(c, c) for c in columns)} FROM photos WHERE id <= {n}")
    for _, _, sql in schema:
        db.execute(sql)
    db.execute("UPDATE visible_count SET n = (SELECT count(*) FROM photos "
               "WHERE missing = 0 AND dup = 0 AND hidden < 2 AND (kind = 0 OR live = 0))")
    db.execute("UPDATE browse_rev SET n = n + 1")
    db.commit()


def make_library(work):
    data = os.path.join(work, "data", "app.vexlo.desktop")
    os.makedirs(data, mode=0o700)
    if kept and os.path.exists(kept):
        shutil.copyfile(kept, os.path.join(data, "vexlo.db"))
        return os.path.join(work, "data")
    env = dict(os.environ, VEXLO_BENCH_ROWS=str(rows), VEXLO_BENCH_KEEP="1")
    maker = "library_bench" if plain else "facets_bench"
    made = subprocess.run([os.path.join(build, "bench", maker), "--benchmark_filter=^$"],
                          env=env, capture_output=True, text=True, check=True)
    path = next(line.split(" rows in ", 1)[1] for line in made.stderr.splitlines() if " rows in " in line)
    db = sqlite3.connect(path)
    # As a library this build has not opened yet: no copy of the facet rows kept.
    db.execute("DELETE FROM facet_copy")
    db.commit()
    grow(db, times)
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
    if kept:
        shutil.copyfile(path, kept)
    shutil.move(path, os.path.join(data, "vexlo.db"))
    shutil.rmtree(os.path.dirname(path), ignore_errors=True)
    return os.path.join(work, "data")


def sqlite3_process_ms(file, script):
    t0 = time.monotonic()
    subprocess.run(["sqlite3", "-readonly", "-bail", file], input=script, text=True, stdout=subprocess.DEVNULL,
                   check=True)
    return (time.monotonic() - t0) * 1000


def sqlite3_ms(file, query):
    """One run of the query (its rows counted, not printed), warm in one
    sqlite3 process that runs it many times, less that process's own start (as
    our calls run in a host that has the library open); a sqlite3 that cannot
    run or fails raises."""
    start = sqlite3_process_ms(file, ".output /dev/null\nSELECT count(*) FROM sqlite_schema;\n")
    # Counted rather than printed: the program's printing of rows is none of the query's work.
    counted = f"SELECT count(*) FROM ({query});\n"
    once = max(sqlite3_process_ms(file, ".output /dev/null\n" + counted) - start, 0.01)
    runs = int(min(max(250 / once, 3), 2000))
    start = sqlite3_process_ms(file, ".output /dev/null\nSELECT count(*) FROM sqlite_schema;\n")
    total = sqlite3_process_ms(file, ".output /dev/null\n" + counted * runs)
    return max(total - start, 0) / runs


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


SHOWN = "FROM photos WHERE missing = 0 AND dup = 0 AND hidden = 0"


def page_query(offset):
    return (f"SELECT id, path, taken_at {SHOWN} ORDER BY (taken_at IS NULL), taken_at DESC, id DESC "
            f"LIMIT 200 OFFSET {offset}")


def run_host(data, file, first_run):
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
        folder = sqlite3.connect(f"file:{file}?mode=ro", uri=True).execute(
            "SELECT MIN(id) FROM folders").fetchone()[0]
        recent = [1_715_000_000 - 30 * 86_400]

        def facets(**view):
            def args():
                recent[0] += 1
                return dict(view, tripDates=False, tripWindows=[], recentSince=recent[0])
            return args

        def pins(zoom, area):
            return dict(zoom=zoom, area=area, seen=area, centre=(area["west"] + area["east"]) / 2)

        calls = [
            ("facet_counts", "facet_counts", facets()),
            ("facet_counts three switches", "facet_counts",
             facets(tag="tag0", camera="vendor:Nikon", missing="location")),
            ("facet_counts folder month", "facet_counts",
             facets(folderId=folder, since=1_600_000_000, until=1_600_000_000 + 31 * 86_400)),
            ("list_photos offset 0", "list_photos", {"offset": 0, "limit": 200}),
            (f"list_photos offset {deep}", "list_photos", {"offset": deep, "limit": 200}),
            ("count_photos", "count_photos", {}),
            ("list_day_groups", "list_day_groups", {}),
            ("photos_at 20", "photos_at", {"indexes": [i * (rows // 25) for i in range(20)]}),
            ("list_geo_points", "list_geo_points", {}),
            ("map_pins zoom 2", "map_pins", pins(2, {"south": -85, "west": -180, "north": 85, "east": 180})),
            ("map_pins zoom 19", "map_pins", pins(19, {"south": 45, "west": 0, "north": 45.0005, "east": 0.001})),
        ]
        anchors = {
            "facet_counts": f"SELECT kind, COUNT(*) {SHOWN} GROUP BY kind",
            "list_photos offset 0": page_query(0),
            f"list_photos offset {deep}": page_query(deep),
            "count_photos": f"SELECT COUNT(*) {SHOWN}",
        }
        results = {}
        for label, name, args in calls:
            # The first call may build what later ones reuse.
            first, _ = host.call(name, args() if callable(args) else args)
            print(f"{label}: first call {first * 1000:.1f} ms")
            if not first_run and label != "facet_counts":
                continue
            samples = [host.call(name, args() if callable(args) else args)[0] for _ in range(repeat)]
            results[label] = quantiles(samples)
            line = f"{label}: p50 {results[label][0]:.1f} ms, p99 {results[label][1]:.1f} ms"
            if label in anchors:
                theirs = statistics.median(sqlite3_ms(file, anchors[label]) for _ in range(3))
                if theirs <= 0:
                    raise SystemExit(f"{label}: sqlite3's time is below what its process start lets us see")
                line += f"; sqlite3 {theirs:.2f} ms (warm, in one process), ratio {results[label][0] / theirs:.3f}"
            print(line)
        if first_run:
            first, deep_page = results["list_photos offset 0"][0], results[f"list_photos offset {deep}"][0]
            print(f"deep page over first page (p50): {deep_page / max(first, 1e-9):.2f}")
            # The copy of the facet rows is kept in the background after its first read.
            db = sqlite3.connect(f"file:{file}?mode=ro", uri=True)
            for _ in range(600):
                if db.execute("SELECT COUNT(*) FROM facet_copy WHERE part = 0").fetchone()[0]:
                    break
                time.sleep(0.1)
            db.close()
    finally:
        host.stop()


def main():
    work = tempfile.mkdtemp(prefix="vexlo-checks-")
    try:
        data = make_library(work)
        if make_only:
            print(f"library of {rows} rows in {make_only}")
            return
        file = os.path.join(data, "app.vexlo.desktop", "vexlo.db")
        print("machine load (1, 5, 15 min): %.2f %.2f %.2f on %d cores, %d of them usable here" %
              (*os.getloadavg(), os.cpu_count(), len(os.sched_getaffinity(0))))
        print("-- the library as made")
        run_host(data, file, True)
        print("-- started again on the same file")
        run_host(data, file, False)
        print("machine load (1, 5, 15 min): %.2f %.2f %.2f" % os.getloadavg())
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
