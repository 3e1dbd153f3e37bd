#!/usr/bin/env bash
# Runs every fuzz target of the sanitizer build for the given number of
# seconds each, as many at once as there are cores (QUELT_JOBS).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-5}"
jobs="${QUELT_JOBS:-$(nproc)}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One target for its time, its corpus a folder of its own beside the seeds;
# its log kept only when it fails.
fuzz_one() {
  local target="$1" name corpus seeds
  name="$(basename "$target")"
  corpus="$work/$name"
  mkdir -p "$corpus"
  seeds="$root/fuzz/corpus/${name#fuzz_}"
  local dirs=("$corpus")
  [[ -d "$seeds" ]] && dirs+=("$seeds")
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 "${dirs[@]}" >"$corpus.log" 2>&1; then
    touch "$corpus.failed"
  fi
}

targets=()
for target in "$root"/build-asan/fuzz/fuzz_*; do
  [[ -x "$target" ]] && targets+=("$target")
done
# No target at all is a build that lost them, not a clean run.
if ((${#targets[@]} == 0)); then
  echo "no fuzz target in $root/build-asan/fuzz: build the sanitizer tree first (scripts/build.sh asan)" >&2
  exit 1
fi
running=0
for target in "${targets[@]}"; do
  echo "fuzzing $(basename "$target") for ${seconds}s"
  fuzz_one "$target" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

status=0
for target in "${targets[@]}"; do
  name="$(basename "$target")"
  if [[ -e "$work/$name.failed" ]]; then
    cat "$work/$name.log" >&2
    echo "fuzz target $name failed" >&2
    status=1
  fi
done
exit $status
