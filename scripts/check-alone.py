#!/usr/bin/env python3
"""Fails when a test source changed since the checks were set (as
check-tidy.sh counts them) compiles only with help it doesn't name: each
goes through GCC alone, syntax only, with its compile command from the
sanitizer tree but without the precompiled header (through which a missing
#include still compiles) and without the unity unit (whose earlier files'
includes a test file may lean on). Usage: check-alone.py [root]
  QUELT_JOBS=N  files checked at once (default: every core)"""
import json, os, re, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
db_path = os.path.join(root, "build-asan", "compile_commands.json")
if not os.path.exists(db_path):
    sys.exit(f"alone: {db_path} is missing (configure build-asan first)")


def git(*args):
    return subprocess.run(["git", *args], cwd=root, capture_output=True, text=True).stdout


base = git("log", "-1", "--format=%H", "--", ".clang-tidy").strip()
if not base or git("rev-parse", "--is-shallow-repository").strip() == "true":
    print("alone: no history to tell the changed files from (a shallow clone); nothing checked")
    sys.exit(0)
changed = set(git("diff", "--name-only", "--diff-filter=d", base, "--", "*.cc").split())
changed |= set(git("ls-files", "--others", "--exclude-standard", "--", "*.cc").split())
# Test sources only: the programs' own are compiled without the header by
# the release build's GCC.
changed = {f for f in changed if os.path.isfile(os.path.join(root, f)) and (f.endswith("_test.cc") or f.startswith("tests/"))}

# The command each source compiles with: its own, or its unity unit's.
commands = {}
for entry in json.load(open(db_path)):
    file = os.path.normpath(entry["file"])
    if "_units/unit_" in file:
        for inc in re.findall(r'#include "([^"]+)"', open(file).read()):
            commands.setdefault(os.path.normpath(os.path.join(os.path.dirname(file), inc)), entry)
    else:
        commands[file] = entry


def alone(path, entry):
    args, out, skip = shlex.split(entry["command"]), [], False
    for a in args:
        if skip:
            skip = False
        elif a in ("-include-pch", "-o", "-MF", "-MT"):
            skip = True
        elif not (a.startswith("-fsanitize") or a.startswith("-fno-sanitize") or a in ("-MD", "-c")
                  or os.path.normpath(os.path.join(entry["directory"], a)) == os.path.normpath(entry["file"])):
            out.append(a)
    while out and not out[0].endswith("clang++"):
        out.pop(0)  # the cache's wrapper
    out[0] = "g++"
    return out + ["-fsyntax-only", "-w", path]


jobs = [(p, alone(p, commands[p]), commands[p]["directory"])
        for p in sorted(os.path.join(root, f) for f in changed) if p in commands]


def run(job):
    path, cmd, cwd = job
    r = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
    return path, r.returncode, r.stderr


failed = 0
with ThreadPoolExecutor(int(os.environ.get("QUELT_JOBS", os.cpu_count() or 1))) as pool:
    for path, rc, err in pool.map(run, jobs):
        if rc:
            failed += 1
            print(f"alone: {os.path.relpath(path, root)} doesn't compile by itself:\n{err[:2000]}")
print(f"alone: {len(jobs)} changed test sources compiled by themselves, {failed} failed")
sys.exit(1 if failed else 0)
