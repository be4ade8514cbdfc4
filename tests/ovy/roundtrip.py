"""Compiling real programs to .ovy and loading them back gives the same raw codes: the
disassembly of the compiled source and of the loaded file must be identical."""
import glob
import os
import subprocess
import sys
import tempfile

build = sys.argv[1]
root = os.path.join(os.path.dirname(__file__), "..", "..")
corpus = sorted(glob.glob(os.path.join(root, "tools", "*.py")) + glob.glob(os.path.join(root, "tests", "fat", "*.py")))
cross = os.path.join(build, "ovy-cross")
failed = 0
with tempfile.TemporaryDirectory() as tmp:
    for src in corpus:
        out = os.path.join(tmp, os.path.basename(src)[:-3] + ".ovy")
        for level in ("0", "2"):
            subprocess.run([cross, src, "-o", out, "-O", level], check=True)
            direct = subprocess.run([cross, "--dump", src, "-O", level], check=True, capture_output=True).stdout
            loaded = subprocess.run([cross, "--dump", out], check=True, capture_output=True).stdout
            loaded = loaded.split(b"\n", 1)[1]  # the file header line
            if direct != loaded or len(direct) < 100:
                print("round trip differs: %s at -O %s" % (src, level))
                failed += 1
print("%d programs, %d failures" % (len(corpus), failed))
sys.exit(1 if failed or not corpus else 0)
