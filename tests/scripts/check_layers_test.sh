#!/usr/bin/env bash
# scripts/check-layers.sh passes on the tree as it is, and fails, naming the
# file and both folders, once a folder includes one above it (with or without
# a space after #include), includes or is a folder with no layer, or once a
# library links one of a higher folder; an include from a test file and a
# test's link do not count. Also fails when docs/architecture.md's "Uses"
# differs from the includes, and architecture-uses.py --write mends only that.
set -euo pipefail
root="$1"
check="$root/scripts/check-layers.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$check" "$root" > /dev/null

mkdir -p "$work/src" "$work/scripts" && cp -r "$root/src/base" "$root/src/cli" "$work/src/" && cp -r "$root/proto" "$work/"
cp "$root/scripts/layers.txt" "$work/scripts/"
"$check" "$work" > /dev/null

echo '#include "base/result.h"' >> "$work/src/cli/values.h"
echo '#include "cli/args.h"' > "$work/src/base/some_test.cc"
echo 'quelt_test(some_test SOURCES some_test.cc DEPS quelt_cli_args)' >> "$work/src/base/CMakeLists.txt"
"$check" "$work" > /dev/null

# Runs the check on the changed copy, wants it to fail with `want` in its
# errors, then undoes the change with `undo`.
fails() {
  local what="$1" want="$2" undo="$3"
  if "$check" "$work" 2> "$work/err"; then
    echo "$what passed" >&2
    exit 1
  fi
  grep -qF "$want" "$work/err" || { cat "$work/err" >&2; exit 1; }
  eval "$undo"
  "$check" "$work" > /dev/null
}

echo '#include "cli/args.h"' >> "$work/src/base/text.h"
fails "a backwards include" 'src/base/text.h: base may not include cli' 'sed -i "\$d" "$work/src/base/text.h"'

echo '#include"cli/args.h"' >> "$work/src/base/text.h"
fails "a backwards include without a space" 'src/base/text.h: base may not include cli' 'sed -i "\$d" "$work/src/base/text.h"'

echo '#include "nowhere/x.h"' >> "$work/src/base/text.h"
fails "an include of a folder without a layer" 'the folder nowhere has no layer' 'sed -i "\$d" "$work/src/base/text.h"'

mkdir -p "$work/src/newfolder" && echo '#include "base/result.h"' > "$work/src/newfolder/x.h"
fails "a folder without a layer" 'the folder newfolder has no layer' 'rm -r "$work/src/newfolder"'

echo 'target_link_libraries(quelt_text PRIVATE quelt_cli_args)' >> "$work/src/base/CMakeLists.txt"
fails "a backwards link" 'quelt_text (base) may not link quelt_cli_args (cli)' 'sed -i "\$d" "$work/src/base/CMakeLists.txt"'

printf 'quelt_library(quelt_late SOURCES text.cc\n  DEPS quelt_base\n  PRIVATE_DEPS quelt_cli)\n' >> "$work/src/base/CMakeLists.txt"
fails "a backwards link over several lines" 'quelt_late (base) may not link quelt_cli (cli)' 'head -n -3 "$work/src/base/CMakeLists.txt" > "$work/l" && mv "$work/l" "$work/src/base/CMakeLists.txt"'
# The map: a wrong "Uses" fails, --write mends it keeping the entry's words
# and the note of a folder still used, and a new include fails again.
mkdir -p "$work/docs"
cat > "$work/docs/architecture.md" <<'PAGE'
# Map
- `src/cli/` the command line. Uses: nothing.
- `proto/` binary framing. Uses: base (the results), json.
- `src/base/` results and text. Uses: nothing.
PAGE
fails "a wrong Uses" 'proto/ Uses: base (the results), json.' '"$root/scripts/architecture-uses.py" --write "$work" > /dev/null'
grep -qxF -- '- `proto/` binary framing. Uses: base (the results).' "$work/docs/architecture.md" &&
  grep -qF -- '- `src/cli/` the command line. Uses: ' "$work/docs/architecture.md" ||
  { cat "$work/docs/architecture.md" >&2; exit 1; }
echo '#include "session/x.h"' >> "$work/src/cli/values.h"
fails "an include the map lacks" 'cli/ Uses: ' 'sed -i "\$d" "$work/src/cli/values.h"'
echo "ok"
