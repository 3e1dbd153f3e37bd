#!/usr/bin/env bash
# Fails when a C++ file changed since the checks were last set (the newest
# commit that touched .clang-tidy or scripts/coroutine-shapes.query, whose
# tree passed every check) has a finding of one of .clang-tidy's checks or a
# match of one of the query's coroutine shapes (through clang-query), and
# shows it. Changed files are
# counted as check-format.sh counts them; without that history (a shallow
# clone) nothing is checked, as every file would take most of an hour.
# Reads the sanitizer tree's compile commands, so build-asan/ must be
# configured. A file that passed is remembered under the user's cache
# folder by what decides its result (the text of every file its compile
# read, from the build's record of them or else preprocessed, its command,
# .clang-tidy and the checker's version), so a second clone checks only what
# changed; a finding is never remembered. Usage: check-tidy.sh [root]
#   QUELT_JOBS=N  files checked at once (default: every core)
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"
tidy=clang-tidy-14
command -v "$tidy" >/dev/null || tidy=clang-tidy
query=clang-query-14
command -v "$query" >/dev/null || query=clang-query
shapes="$root/scripts/coroutine-shapes.query"
jobs="${QUELT_JOBS:-$(nproc)}"
db="$root/build-asan/compile_commands.json"
[[ -f "$db" ]] || { echo "tidy: $db is missing (configure build-asan first)" >&2; exit 2; }

files=()
if base="$(git log -1 --format=%H -- .clang-tidy scripts/coroutine-shapes.query 2>/dev/null)" && [[ -n "$base" ]] &&
   git cat-file -e "$base^{commit}" 2>/dev/null && ! git rev-parse --is-shallow-repository | grep -q true; then
  # Committed since the checks were set, and anything changed in the checkout.
  mapfile -t files < <({ git diff --name-only --diff-filter=d "$base" -- '*.cc' '*.h';
                         git ls-files --others --exclude-standard -- '*.cc' '*.h'; } | sort -u)
else
  # Every file would take most of an hour: the change can't be told here.
  echo "tidy: no history to tell the changed files from (a shallow clone); nothing checked"
  exit 0
fi
present=()
for f in "${files[@]}"; do [[ -f "$f" ]] && present+=("$f"); done
# A test source is compiled inside a unity unit of the build (with the test
# libraries' flags): that unit is what gets checked for it.
# The build's units are read once: a search of the build folder for each test
# source took most of this check's time when nothing had to be checked.
mapfile -t checked < <(printf '%s\n' "${present[@]}" | python3 -c '
import glob, json, os, sys
root, db_path = sys.argv[1:3]
in_db = {os.path.normpath(e["file"]) for e in json.load(open(db_path))}
units = []
for unit in sorted(glob.glob(os.path.join(root, "build-asan", "**", "unit_*.cc"), recursive=True)):
    with open(unit, errors="replace") as text:
        units.append((unit, text.read()))
out = set()
for f in sys.stdin.read().split():
    if f.endswith(".cc") and os.path.normpath(os.path.join(root, f)) not in in_db:
        unit = next((u for u, text in units if "/" + f + chr(34) in text), None)
        if unit is not None:
            out.add(unit)
            continue
    out.add(f)
print("\n".join(sorted(out)))
' "$root" "$db")
if [[ ${#present[@]} == 0 ]]; then
  echo "tidy: no changed C++ file"
  exit 0
fi

# The build starts files from a precompiled header; the checker reads that
# header's source instead, so it needs no build of its own and no donor. A
# header is checked with the commands of its nearest source file.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sed -E 's/-include-pch ([^ "]+)\.pch/-include \1/g' "$db" >"$work/compile_commands.json"
# A header gets the command of a source that includes it (a test source's
# is its unity unit's), or, included only by headers, of a source that
# includes one of those; without an entry it would have no key and be
# checked again by every clone.
printf '%s\n' "${checked[@]}" | python3 -c '
import json, os, re, subprocess, sys
root, db_path = sys.argv[1], sys.argv[2]
db = json.load(open(db_path))
headers = [h for h in sys.stdin.read().split() if h.endswith(".h")]
if not headers:
    sys.exit(0)
# Each source (a unit stands for the test sources it includes) and its command.
sources = []
for e in db:
    f = os.path.normpath(e["file"])
    if "_units/unit_" in f:
        for inc in re.findall(r"#include \"([^\"]+)\"", open(f).read()):
            sources.append((os.path.normpath(os.path.join(os.path.dirname(f), inc)), e))
    else:
        sources.append((f, e))
texts = {}
def text_of(path):
    if path not in texts:
        try:
            texts[path] = open(path).read()
        except OSError:
            texts[path] = ""
    return texts[path]
def includes(text, h):
    names = {"\"" + h + "\""}
    if h.startswith("src/"):
        names.add("\"" + h[4:] + "\"")
    return any("#include " + n in text for n in names)
repo_headers = subprocess.run(["git", "-C", root, "ls-files", "*.h"], capture_output=True, text=True).stdout.split()
def entry_for(h, seen):
    for src, e in sources:
        if includes(text_of(src), h):
            return e
    # Included only by other headers: the command of a source that includes one of them.
    seen.add(h)
    for other in repo_headers:
        if other not in seen and includes(text_of(os.path.join(root, other)), h):
            e = entry_for(other, seen)
            if e is not None:
                return e
    return None
added = []
for h in headers:
    e = entry_for(h, set())
    if e is not None:
        header = os.path.join(root, h)
        added.append({"directory": e["directory"], "file": header,
                      "command": e["command"].replace(e["file"], "-x c++-header " + header)})
json.dump(db + added, open(db_path, "w"))
' "$root" "$work/compile_commands.json"

# Each file's key: the text the checker reads (the root's path taken out, so
# that another clone's is the same), its command and the checks. The text is
# that of the files the build's compile of it read, as the build recorded
# them (a header is read with its source's command, and what it includes is
# among what that source's compile read); preprocessed where that record is
# older than a file in it.
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quelt-tidy"
mkdir -p "$cache"
printf '%s\n' "${checked[@]}" | python3 -c '
import concurrent.futures, hashlib, json, os, shlex, subprocess, sys
root, db_path, tidy, jobs, out_path = sys.argv[1:6]
sys.path.insert(0, os.path.join(root, "scripts"))
from deps_key import Deps, object_of
wanted = sys.stdin.read().split()
by_file = {os.path.normpath(e["file"]): e for e in json.load(open(db_path))}
version = subprocess.run([tidy, "--version"], capture_output=True, text=True).stdout
checks = open(os.path.join(root, ".clang-tidy"), "rb").read() + open(os.path.join(root, "scripts", "coroutine-shapes.query"), "rb").read()
entries = {f: by_file.get(os.path.normpath(os.path.join(root, f))) for f in wanted}
deps = Deps(os.path.join(root, "build-asan"), root, [object_of(e) for e in entries.values() if e])
def key(f):
    e = entries[f]
    if e is None:
        return ""
    read = deps.digest(object_of(e))
    if read is not None:
        read = b"deps" + read + hashlib.sha256(open(os.path.join(root, f), "rb").read()).digest()
    else:
        read = preprocessed(e)
        if read is None:
            return ""
    h = hashlib.sha256()
    for part in (version.encode(), checks, e["command"].replace(root, "@").encode(), read):
        h.update(hashlib.sha256(part).digest())
    return h.hexdigest()
def preprocessed(e):
    args, skip = [], False
    for a in shlex.split(e["command"]):
        if skip:
            skip = False
        elif a in ("-o", "-MT", "-MF", "-MQ"):
            skip = True
        elif a not in ("-c", "-MD", "-MMD"):
            args.append(a)
    pre = subprocess.run(args + ["-E", "-P", "-o", "-"], cwd=e["directory"], capture_output=True)
    return pre.stdout.replace(root.encode(), b"@") if pre.returncode == 0 else None
with concurrent.futures.ThreadPoolExecutor(int(jobs)) as pool:
    keys = list(pool.map(key, wanted))
with open(out_path, "w") as out:
    for f, k in zip(wanted, keys):
        out.write(f + "\t" + (k or "-") + "\n")
' "$root" "$work/compile_commands.json" "$tidy" "$jobs" "$work/keys"
to_check=()
remembered=0
while IFS=$'\t' read -r f k; do
  if [[ $k != - && -e "$cache/$k" ]]; then
    remembered=$((remembered + 1))
  else
    to_check+=("$f" "$k")
  fi
done <"$work/keys"

status=0
if [[ ${#to_check[@]} != 0 ]]; then
  printf '%s\0' "${to_check[@]}" |
    xargs -0 -n 2 -P "$jobs" sh -c '
      out="$("$0" -p "$1" --quiet --warnings-as-errors="*" --header-filter="^$2/(build-asan/.*/\.\./)?(src|proto|supervisor|tests|bench|fuzz)/" "$6" 2>&1)" ||
        { printf "%s\n" "$out" | grep -v "warnings generated\.$" >&2; exit 1; }
      shaped="$("$4" -p "$1" -f "$5" "$6" 2>&1)"
      if [ $? != 0 ] || printf "%s\n" "$shaped" | grep -q "binds here"; then
        printf "%s\n" "$shaped" | grep -v "^[0-9]* match" >&2
        echo "$6: a coroutine shape of scripts/coroutine-shapes.query (its comments say why and what to write)" >&2
        exit 1
      fi
      [ "$7" = - ] || : >"$3/$7"' \
      "$tidy" "$work" "$root" "$cache" "$query" "$shapes" || status=1
fi
if [[ $status != 0 ]]; then
  echo "tidy: the findings above are faults .clang-tidy's checks or the coroutine shapes catch (run: $tidy -p build-asan FILE, or $query -p build-asan -f scripts/coroutine-shapes.query FILE)" >&2
else
  echo "tidy: ${#present[@]} changed C++ file(s) pass .clang-tidy's checks and the coroutine shapes ($remembered as remembered)"
fi
exit $status
