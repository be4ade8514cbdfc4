#!/usr/bin/env python3
"""Writes NAME.py.exp for every program of the language suite that has no hand-written
NAME.exp, from what python3 prints (stdout and stderr together). Run by hand after adding or
changing a program whose output Tarnwick shares with CPython; the outputs are checked in."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from run import HERE, programs  # noqa: E402


def main():
    only = sys.argv[1:]
    for gdir, name, rel in programs(HERE, only):
        stem = os.path.join(gdir, name[:-3])
        if os.path.exists(stem + ".exp"):
            continue
        proc = subprocess.run([sys.executable, "-u", "-B", name], cwd=gdir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        with open(stem + ".py.exp", "wb") as f:
            f.write(proc.stdout)
        print("wrote %s.py.exp (exit %d)" % (rel[:-3], proc.returncode))


if __name__ == "__main__":
    main()
