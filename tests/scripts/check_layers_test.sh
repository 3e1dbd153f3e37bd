#!/usr/bin/env bash
# scripts/check-layers.sh passes on the tree as it is, and fails, naming the
# file and both folders, once a folder includes one above it (and once a
# folder has no layer); an include from a test file does not count.
set -euo pipefail
root="$1"
check="$root/scripts/check-layers.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$check" "$root" > /dev/null

mkdir -p "$work/src" && cp -r "$root/src/base" "$root/src/cli" "$work/src/" && cp -r "$root/proto" "$work/"
"$check" "$work" > /dev/null

echo '#include "base/result.h"' >> "$work/src/cli/values.h"
echo '#include "cli/args.h"' > "$work/src/base/some_test.cc"
"$check" "$work" > /dev/null

echo '#include "cli/args.h"' >> "$work/src/base/text.h"
if "$check" "$work" 2> "$work/err"; then
  echo "a backwards include passed" >&2
  exit 1
fi
grep -q 'src/base/text.h: base may not include cli' "$work/err" || { cat "$work/err" >&2; exit 1; }

sed -i '$d' "$work/src/base/text.h"
mkdir -p "$work/src/newfolder" && echo '#include "base/result.h"' > "$work/src/newfolder/x.h"
if "$check" "$work" 2> "$work/err"; then
  echo "a folder without a layer passed" >&2
  exit 1
fi
grep -q 'the folder newfolder has no layer' "$work/err" || { cat "$work/err" >&2; exit 1; }
echo "ok"
