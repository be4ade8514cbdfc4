"""Compile throughput: ovy-cross compiling a set of real Python files to .ovy, beside python3
compiling the same sources to code objects in the same run. Run by hand:
    python3 bench/compile/run.py [build]"""
import glob
import os
import subprocess
import sys
import tempfile
import time

build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "build")
cross = os.path.join(build, "ovy-cross")
candidates = sorted(glob.glob("/usr/lib/python3.11/*.py"))
files, lines = [], 0
with tempfile.TemporaryDirectory() as tmp:
    for f in candidates:
        if subprocess.run([cross, f, "-o", os.path.join(tmp, "x.ovy")], capture_output=True).returncode == 0:
            files.append(f)
            lines += sum(1 for _ in open(f, encoding="utf-8", errors="replace"))
        if len(files) == 40:
            break
    t0 = time.perf_counter()
    for f in files:
        subprocess.run([cross, f, "-o", os.path.join(tmp, "x.ovy")], check=True)
    ours = time.perf_counter() - t0
    t0 = time.perf_counter()
    subprocess.run([sys.executable, "-c",
                    "import sys\nfor f in sys.argv[1:]:\n    compile(open(f, encoding='utf-8').read(), f, 'exec')"] + files,
                   check=True)
    theirs = time.perf_counter() - t0
print("%d files, %d lines" % (len(files), lines))
print("ovy-cross: %.3f s (%.0f lines/s, one process per file)" % (ours, lines / ours))
print("python3:   %.3f s (%.0f lines/s, one process in all)" % (theirs, lines / theirs))
print("ratio (python3 time / ovy-cross time): %.2f" % (theirs / ours))
