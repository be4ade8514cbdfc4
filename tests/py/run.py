#!/usr/bin/env python3
"""Runs every program of the language suite on tarnwick and compares its output.

A program is a .py file directly inside a group directory (tests/py/<group>/NAME.py) whose
name does not start with '_' (those, and subdirectories, are modules the programs import).
Its expected output is NAME.exp when that exists (written by hand where Tarnwick differs from
CPython), else NAME.py.exp (generated with python3 by gen_expected.py). Output is stdout and
stderr together; a program whose expected output holds a traceback must exit with status 1,
any other with 0. Every failing program is reported with a diff.
"""
import argparse
import concurrent.futures
import difflib
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def programs(root, only):
    for group in sorted(os.listdir(root)):
        gdir = os.path.join(root, group)
        if not os.path.isdir(gdir) or group.startswith(("_", ".")):
            continue
        for name in sorted(os.listdir(gdir)):
            if name.endswith(".py") and not name.startswith("_"):
                rel = group + "/" + name
                if not only or any(o in rel for o in only):
                    yield gdir, name, rel


def expected_for(gdir, name):
    stem = os.path.join(gdir, name[:-3])
    for path in (stem + ".exp", stem + ".py.exp"):
        if os.path.exists(path):
            with open(path, "rb") as f:
                return path, f.read()
    return None, None


def run_one(tarnwick, gdir, name, rel, timeout):
    exp_path, expected = expected_for(gdir, name)
    if expected is None:
        return rel, "no expected output (NAME.exp or NAME.py.exp)"
    try:
        proc = subprocess.run([tarnwick, name], cwd=gdir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout)
    except subprocess.TimeoutExpired:
        return rel, "timed out after %d s" % timeout
    got = proc.stdout
    want_rc = 1 if b"Traceback (most recent call last):\n" in expected else 0
    problems = []
    if got != expected:
        diff = difflib.unified_diff(expected.decode("utf-8", "replace").splitlines(True),
                                    got.decode("utf-8", "replace").splitlines(True),
                                    os.path.relpath(exp_path, HERE), "tarnwick output")
        problems.append("".join(diff))
    if proc.returncode != want_rc:
        problems.append("exit status %d, expected %d\n" % (proc.returncode, want_rc))
    return rel, "".join(problems) or None


# The command itself: (arguments, stdin, expected exit status, expected output).
CLI_CASES = [
    (["-c", "print(1 + 1)"], b"", 0, b"2\n"),
    (["-c", "import sys; print(sys.argv)", "x", "y"], b"", 0, b"['-c', 'x', 'y']\n"),
    (["-c", "import sys; sys.exit(3)"], b"", 3, b""),
    (["-c", "import sys; sys.exit(256 + 7)"], b"", 7, b""),
    (["-c", "import sys; sys.exit('bye')"], b"", 1, b"bye\n"),
    (["-c", "raise SystemExit"], b"", 0, b""),
    (["-c", "1/0"], b"", 1, b"Traceback (most recent call last):\n  File \"<string>\", line 1, in <module>\n"
     b"ZeroDivisionError: division by zero\n"),
    (["-c", "x = ("], b"", 1, None),
    ([], b"print('from a pipe')\n", 0, b"from a pipe\n"),
    (["-m", "_helper"], b"", 0, b"helper loading\n"),
    (["--heap", "64K", "-c", "x = [0] * 100000"], b"", 1, None),
    (["--heap", "12Q", "-c", "pass"], b"", 2, None),
    (["no_such_file.py"], b"", 2, None),
    (["--cstack", "256K", "-c", "def f(n): return f(n + 1)\ntry:\n f(0)\nexcept RuntimeError as e:\n print(e)"],
     b"", 0, b"maximum recursion depth exceeded\n"),
]


def run_cli(tarnwick, case):
    args, stdin, want_rc, want_out = case
    proc = subprocess.run([tarnwick] + args, cwd=os.path.join(HERE, "imports"), input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    problems = []
    if proc.returncode != want_rc:
        problems.append("exit status %d, expected %d" % (proc.returncode, want_rc))
    if want_out is not None and proc.stdout != want_out:
        problems.append("output %r, expected %r" % (proc.stdout, want_out))
    return "tarnwick " + " ".join(args), "; ".join(problems) or None


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tarnwick", required=True, help="the tarnwick executable")
    ap.add_argument("--timeout", type=int, default=60, help="seconds per program")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("only", nargs="*", help="run only programs whose group/name contains one of these")
    args = ap.parse_args()
    tarnwick = os.path.abspath(args.tarnwick)
    table = list(programs(HERE, args.only))
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(run_one, tarnwick, gdir, name, rel, args.timeout) for gdir, name, rel in table]
        if not args.only:
            futures += [pool.submit(run_cli, tarnwick, case) for case in CLI_CASES]
        for fut in futures:
            rel, problem = fut.result()
            if problem:
                failed.append(rel)
                print("FAIL %s\n%s" % (rel, problem))
    print("%d passed, %d failed" % (len(futures) - len(failed), len(failed)))
    return 1 if failed or not table else 0


if __name__ == "__main__":
    sys.exit(main())
