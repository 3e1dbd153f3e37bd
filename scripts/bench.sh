#!/usr/bin/env bash
# Builds optimised and runs every benchmark; each prints its ratios to a reference.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" bench
for b in "$root"/build-bench/bench/bench_*; do
  [[ -x "$b" ]] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
echo "== web_load (wrk on loopback)"
"$root/bench/web_load.sh"
