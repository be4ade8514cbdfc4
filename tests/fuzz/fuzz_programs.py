"""Crash fuzzing of the whole interpreter: mutated versions of the tests/py programs run on
build/tarnwick. Outputs and errors do not matter; a crash (a signal, a sanitizer report) does.
Crashers are written to tests/fuzz/crashers-programs/.
    python3 tests/fuzz/fuzz_programs.py TARNWICK [--seconds S] [--iterations N] [--seed K]"""
import argparse
import glob
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
ap = argparse.ArgumentParser()
ap.add_argument("tarnwick")
ap.add_argument("--seconds", type=float, default=0)
ap.add_argument("--iterations", type=int, default=100)
ap.add_argument("--seed", type=int, default=1)
args = ap.parse_args()
rng = random.Random(args.seed)

corpus = [open(p, encoding="utf-8").read().splitlines()
          for p in sorted(glob.glob(os.path.join(here, "..", "py", "**", "*.py"), recursive=True))]
corpus = [c for c in corpus if c]
tokens = ["0", "1", "-1", "2**31", "2**64", "1.5", "None", "True", "''", "'x'", "b'y'", "[]", "{}", "()",
          "(", ")", "[", "]", ":", ",", "*", "**", "+", "-", "//", "%", "<<", ">>", "lambda x: x", "yield",
          "await", "not", "in", "is", "x", "self", "__class__", "super()", "len", "iter", "range(3)",
          "raise", "return", "try:", "finally:", "except:", "with", "del", "global x", "nonlocal x"]


def mutate(lines):
    lines = list(lines)
    for _ in range(rng.randint(1, 4)):
        if not lines:
            break
        op = rng.randrange(6)
        i = rng.randrange(len(lines))
        if op == 0:
            del lines[i]
        elif op == 1:
            lines.insert(i, lines[rng.randrange(len(lines))])
        elif op == 2:
            j = rng.randrange(len(lines))
            lines[i], lines[j] = lines[j], lines[i]
        elif op == 3:
            words = lines[i].split(" ")
            words[rng.randrange(len(words))] = rng.choice(tokens)
            lines[i] = " ".join(words)
        elif op == 4:
            k = rng.randrange(len(lines[i]) + 1)
            lines[i] = lines[i][:k] + rng.choice(tokens) + lines[i][k:]
        else:
            lines = lines[:i]
    return "\n".join(lines) + "\n"


crash_dir = os.path.join(here, "crashers-programs")
deadline = time.monotonic() + args.seconds if args.seconds else None
runs = crashes = 0
with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "case.py")
    while (deadline and time.monotonic() < deadline) or (not deadline and runs < args.iterations):
        src = mutate(rng.choice(corpus))
        with open(path, "w") as f:
            f.write(src)
        try:
            p = subprocess.run([args.tarnwick, "--heap", "4M", path], capture_output=True, timeout=10,
                               env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))
        except subprocess.TimeoutExpired:
            runs += 1
            continue  # an endless loop is a fine outcome for a mutated program
        runs += 1
        err = p.stderr.decode(errors="replace")
        if p.returncode < 0 or "AddressSanitizer" in err or "runtime error:" in err:
            crashes += 1
            os.makedirs(crash_dir, exist_ok=True)
            name = os.path.join(crash_dir, "crash-%d-%d.py" % (args.seed, runs))
            with open(name, "w") as f:
                f.write(src)
            print("crash (%s): %s" % (signal.Signals(-p.returncode).name if p.returncode < 0 else "sanitizer", name))
print("%d programs run, %d crashes" % (runs, crashes))
sys.exit(1 if crashes else 0)
