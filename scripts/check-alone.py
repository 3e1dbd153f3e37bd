#!/usr/bin/env python3
"""Fails when a test source changed since the checks were set (as
check-tidy.sh counts them) compiles only with help it doesn't name: each
goes through GCC alone, syntax only, with its compile command from the
sanitizer tree but without the precompiled header (through which a missing
#include still compiles) and without the unity unit (whose earlier files'
includes a test file may lean on). A file that passed is remembered under
the user's cache folder by what decides its result (the text of what it
reads, its command and the compiler's version), as check-tidy.sh remembers
its files, so a second clone compiles only what changed; a failure is never
remembered. Usage: check-alone.py [root]
  QUELT_JOBS=N  files checked at once (default: every core)"""
import hashlib, json, os, re, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from deps_key import Deps, object_of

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


jobs = [(p, alone(p, commands[p]), commands[p])
        for p in sorted(os.path.join(root, f) for f in changed) if p in commands]


cache = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache"), "quelt-alone")
os.makedirs(cache, exist_ok=True)
version = subprocess.run(["g++", "--version"], capture_output=True).stdout
deps = Deps(os.path.join(root, "build-asan"), root, [object_of(entry) for _, _, entry in jobs])


# What decides a file's result: the compiler, its command and the text it
# reads (the checkout's folder written as "@"): that of the files the build's
# compile of its unit read (a superset: the unit's other files and the
# precompiled header's), or, where the build's record is older than one of
# them, the file preprocessed; empty when it can't be preprocessed.
def key(path, cmd, entry):
    read = deps.digest(object_of(entry))
    if read is not None:
        read = b"deps" + read + hashlib.sha256(open(path, "rb").read()).digest()
    else:
        pre = subprocess.run([a for a in cmd if a != "-fsyntax-only"][:-1] + ["-E", "-P", "-o", "-", cmd[-1]],
                             cwd=entry["directory"], capture_output=True)
        if pre.returncode != 0:
            return ""
        read = pre.stdout.replace(root.encode(), b"@")
    h = hashlib.sha256()
    for part in (version, " ".join(cmd).replace(root, "@").encode(), read):
        h.update(hashlib.sha256(part).digest())
    return h.hexdigest()


def run(job):
    path, cmd, entry = job
    k = key(path, cmd, entry)
    cwd = entry["directory"]
    if k and os.path.exists(os.path.join(cache, k)):
        return path, 0, "", True
    r = subprocess.run(cmd, cwd=cwd, capture_output=True, text=True)
    if r.returncode == 0 and k:
        open(os.path.join(cache, k), "w").close()
    return path, r.returncode, r.stderr, False


failed = remembered = 0
with ThreadPoolExecutor(int(os.environ.get("QUELT_JOBS", os.cpu_count() or 1))) as pool:
    for path, rc, err, known in pool.map(run, jobs):
        remembered += known
        if rc:
            failed += 1
            print(f"alone: {os.path.relpath(path, root)} doesn't compile by itself:\n{err[:2000]}")
print(f"alone: {len(jobs)} changed test sources compiled by themselves ({remembered} as remembered), {failed} failed")
sys.exit(1 if failed else 0)
