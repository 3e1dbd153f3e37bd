#!/usr/bin/env bash
# Configures the flavours that build without tests (the run command's release
# build, the benchmarks) in throw-away folders: a CMake line that names a test
# target outside `if(QUELT_TESTS)` breaks only those, which the test build
# never sees.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for flavour in "release:-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELT_TESTS=OFF" \
               "bench:-DCMAKE_BUILD_TYPE=Release -DQUELT_TESTS=OFF -DQUELT_BENCH=ON"; do
  name="${flavour%%:*}"
  # shellcheck disable=SC2086
  if ! cmake -S "$root" -B "$tmp/$name" -G Ninja ${flavour#*:} >"$tmp/$name.log" 2>&1; then
    cat "$tmp/$name.log" >&2
    echo "check-configure: the $name flavour does not configure" >&2
    exit 1
  fi
done
echo "check-configure: release and bench flavours configure"
