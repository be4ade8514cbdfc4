#!/usr/bin/env python3
"""Throughput of tarnwick-drive beside mtools on a 64 MiB FAT image, printed as ratios.

Run by hand: bench/fat/run.py [--build build]. Ratios above 1 mean tarnwick-drive took longer.
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time

ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def timed(*cmd, repeat=3, setup=None):
    best = None
    for _ in range(repeat):
        if setup:
            setup()
        t = time.perf_counter()
        subprocess.run(cmd, check=True, env=ENV, stdout=subprocess.DEVNULL)
        dt = time.perf_counter() - t
        best = dt if best is None else min(best, dt)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "..", "build"))
    args = ap.parse_args()
    drive = os.path.join(args.build, "tarnwick-drive")
    tmp = tempfile.mkdtemp(prefix="twfatbench")
    try:
        big = os.path.join(tmp, "big.bin")
        with open(big, "wb") as f:
            f.write(os.urandom(32 << 20))
        many = os.path.join(tmp, "many")
        os.mkdir(many)
        for i in range(500):
            with open(os.path.join(many, f"small file {i}.txt"), "wb") as f:
                f.write(os.urandom(300))
        img_t = os.path.join(tmp, "t.img")
        img_m = os.path.join(tmp, "m.img")

        def fresh_t():
            if os.path.exists(img_t):
                os.remove(img_t)
            subprocess.run([drive, "format", img_t, "64M"], check=True)

        def fresh_m():
            if os.path.exists(img_m):
                os.remove(img_m)
            subprocess.run(["mkfs.fat", "-C", img_m, "65536"], check=True, stdout=subprocess.DEVNULL)

        rows = []
        t = timed(drive, "put", img_t, big, "/big.bin", setup=fresh_t)
        m = timed("mcopy", "-i", img_m, big, "::/big.bin", setup=fresh_m)
        rows.append(("sequential write 32 MiB", t, m))
        out = os.path.join(tmp, "out.bin")
        t = timed(drive, "get", img_t, "/big.bin", out)
        m = timed("mcopy", "-o", "-i", img_m, "::/big.bin", out)
        rows.append(("sequential read 32 MiB", t, m))
        t = timed(drive, "put", img_t, many, "/many", setup=fresh_t)
        m = timed("mcopy", "-s", "-i", img_m, many, "::/many", setup=fresh_m)
        rows.append(("create 500 files", t, m))
        print(f"{'case':28} {'tarnwick-drive':>14} {'mcopy':>10} {'ratio':>7}")
        for name, t, m in rows:
            print(f"{name:28} {t:13.3f}s {m:9.3f}s {t / m:7.2f}")
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()
