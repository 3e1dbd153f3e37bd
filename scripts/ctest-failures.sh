#!/usr/bin/env bash
# Prints the end of what each failed test wrote (from CTest's own record of
# the last run), so that the cause of a failure closes the output even when
# only its last lines are kept. Of a test that ran a suite's cases, the end
# of what each failed case wrote, up to its FAILED line.
#   ctest-failures.sh BUILD_DIR [TESTS] [LINES]
set -euo pipefail
dir="$1/Testing/Temporary"
most="${2:-3}"
lines="${3:-30}"
[[ -s "$dir/LastTestsFailed.log" && -f "$dir/LastTest.log" ]] || exit 0
shown=0
while IFS=: read -r _ name; do
  ((shown < most)) || { echo "(and $(($(wc -l <"$dir/LastTestsFailed.log") - most)) more failed)"; break; }
  shown=$((shown + 1))
  echo
  echo "=== the end of what $name wrote"
  # A test's output runs from its "Output:" rule to "<end of output>".
  awk -v name="$name" '
    $0 ~ /^[0-9]+\/[0-9]+ Testing: / { mine = (substr($0, index($0, ": ") + 2) == name); inside = 0; next }
    mine && /^Output:$/ { inside = 1; getline; next }
    mine && /^<end of output>$/ { inside = 0; next }
    inside { print substr($0, 1, 240) }
  ' "$dir/LastTest.log" | awk -v lines="$lines" '
    { text[NR] = $0 }
    /^\[ RUN      \] / { start[$4] = NR }
    /^\[  FAILED  \] [^ ]+ \(/ { failed[++n] = $4; end[$4] = NR }
    END {
      if (n == 0) { for (i = (NR > lines ? NR - lines + 1 : 1); i <= NR; i++) print text[i]; exit }
      for (k = 1; k <= n; k++) {
        c = failed[k]; from = start[c]; if (end[c] - from >= lines) from = end[c] - lines + 1
        for (i = from; i <= end[c]; i++) print text[i]
      }
    }'

done <"$dir/LastTestsFailed.log"
