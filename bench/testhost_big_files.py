#!/usr/bin/env python3
"""A scan of one very large file end to end through vexlo-testhost, beside
`openssl dgst -sha256` on the same warm file.

Makes two files of about 1 GB: a small JPEG followed by 1 GiB of other bytes,
and a valid MP4 of high-bitrate noise (ffmpeg). For each, with a fresh data
folder: starts the test host, asks it to scan a folder holding only that file,
and waits until the file is done (its row, its quick key and its grid
thumbnail are stored). Reports the scan's time over the median time of
`openssl dgst -sha256` on the same file (read from the page cache, as the scan
reads it), and how much the host's peak resident memory (VmHWM) grew during
the scan. The machine's load and processor count are given. Timings, not
tests: run by hand, never by ctest.

VEXLO_BIG_FILES_DIR=DIR keeps the made files there and reuses them.

usage: bench/testhost_big_files.py [BUILD_DIR]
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
GiB = 1 << 30


def make_jpeg_with_tail(path):
    if os.path.exists(path):
        return
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=s=1600x1200", "-frames:v", "1", path + ".head.jpg"], check=True)
    with open(path + ".part", "wb") as out:
        with open(path + ".head.jpg", "rb") as head:
            shutil.copyfileobj(head, out)
        block = os.urandom(1 << 20)
        for i in range(GiB >> 20):
            # Each block differs, so nothing below can shortcut repeated data.
            out.write(block[i % 4096:] + block[:i % 4096])
    os.remove(path + ".head.jpg")
    os.rename(path + ".part", path)


def make_mp4(path):
    if os.path.exists(path):
        return
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    "color=gray:s=1920x1080:r=30,noise=alls=100:allf=t+u,format=yuv420p", "-t", "60",
                    "-fs", "1000000000", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0",
                    "-f", "mp4", path + ".part"], check=True)
    os.rename(path + ".part", path)


def warm(path):
    for _ in range(2):
        with open(path, "rb") as f:
            while f.read(8 << 20):
                pass


def openssl_ms(path, times=3):
    spans = []
    for _ in range(times):
        t0 = time.monotonic()
        subprocess.run(["openssl", "dgst", "-sha256", path], stdout=subprocess.DEVNULL, check=True)
        spans.append((time.monotonic() - t0) * 1000)
    return statistics.median(spans)


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class Host:
    def __init__(self, work):
        self.data = os.path.join(work, "data")
        home = os.path.join(work, "home")
        os.makedirs(self.data)
        os.makedirs(home)
        env = dict(os.environ, XDG_DATA_HOME=self.data, HOME=home)
        # Model downloads go to a closed port of this machine: the scan runs without models.
        self.proc = subprocess.Popen([os.path.join(build, "tools", "vexlo-testhost"),
                                      "--endpoint", "models=http://127.0.0.1:9"], env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.proc.stdout.readline()
        url, token = line.split("listening on ", 1)[1].split(" token=")
        self.url = url.strip()
        self.token = token.strip()

    def call(self, name, args):
        req = urllib.request.Request(f"{self.url}/ipc/{name}", data=json.dumps(args).encode(), method="POST",
                                     headers={"X-Vexlo-Token": self.token, "Content-Type": "application/json"})
        with urllib.request.urlopen(req) as r:
            return json.loads(r.read() or "null")

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def done(data):
    """True once the one file has its row, its quick key and its grid thumbnail."""
    library = os.path.join(data, "app.vexlo.desktop")
    try:
        db = sqlite3.connect(f"file:{os.path.join(library, 'vexlo.db')}?mode=ro", uri=True, timeout=0.05)
        try:
            row = db.execute("SELECT id, mtime, size FROM photos WHERE quick_key IS NOT NULL").fetchone()
        finally:
            db.close()
    except sqlite3.Error:
        return False
    if not row:
        return False
    return os.path.exists(os.path.join(library, "thumbs", "grid", f"{row[0]}-{row[1]}-{row[2]}.jpg"))


def scan_one(path, limit_s=600):
    with tempfile.TemporaryDirectory(prefix="vexlo-big-") as work:
        folder = os.path.join(work, "library")
        os.makedirs(folder)
        # A hard link: the same warm pages, no copy.
        os.link(path, os.path.join(folder, os.path.basename(path)))
        host = Host(work)
        try:
            time.sleep(1.0)  # the start-up's own work settles first
            before = status_kib(host.proc.pid, "VmHWM")
            t0 = time.monotonic()
            host.call("scan_folders", {"paths": [folder]})
            while not done(host.data):
                if time.monotonic() - t0 > limit_s:
                    raise RuntimeError(f"{path}: not done after {limit_s} s")
                time.sleep(0.01)
            ms = (time.monotonic() - t0) * 1000
            after = status_kib(host.proc.pid, "VmHWM")
        finally:
            host.stop()
    return ms, (after - before) / 1024


def main():
    keep = os.environ.get("VEXLO_BIG_FILES_DIR")
    where = keep or tempfile.mkdtemp(prefix="vexlo-big-files-")
    os.makedirs(where, exist_ok=True)
    try:
        files = [("JPEG followed by 1 GiB", os.path.join(where, "tail.jpg"), make_jpeg_with_tail),
                 ("MP4 of noise", os.path.join(where, "noise.mp4"), make_mp4)]
        for _, path, make in files:
            make(path)
        print(f"load: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}, "
              f"processors: {os.cpu_count()}")
        for label, path, _ in files:
            warm(path)
            anchor_before = openssl_ms(path)
            ms, growth = scan_one(path)
            anchor = statistics.median([anchor_before, openssl_ms(path)])
            size = os.path.getsize(path)
            print(f"{label} ({size / 1e9:.2f} GB): scan {ms:.0f} ms, openssl dgst -sha256 {anchor:.0f} ms, "
                  f"ratio scan/openssl {ms / anchor:.2f}, host peak memory growth {growth:.0f} MiB")
        print(f"load after: {os.getloadavg()[0]:.2f}")
    finally:
        if not keep:
            shutil.rmtree(where, ignore_errors=True)


if __name__ == "__main__":
    main()
