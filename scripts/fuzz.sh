#!/usr/bin/env bash
# Runs every fuzz target of the sanitizer build for the given number of seconds each.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-5}"
status=0
for target in "$root"/build-asan/fuzz/fuzz_*; do
  [[ -x "$target" ]] || continue
  name="$(basename "$target")"
  corpus="$(mktemp -d)"
  seeds="$root/fuzz/corpus/${name#fuzz_}"
  dirs=("$corpus")
  [[ -d "$seeds" ]] && dirs+=("$seeds")
  echo "fuzzing $name for ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 "${dirs[@]}" >"$corpus.log" 2>&1; then
    cat "$corpus.log" >&2
    echo "fuzz target $name failed" >&2
    status=1
  fi
  rm -rf "$corpus" "$corpus.log"
done
exit $status
