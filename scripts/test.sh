#!/usr/bin/env bash
# Installs what is missing, builds the fuzz targets with clang and runs each
# for a few seconds; then builds with AddressSanitizer and UBSan (warnings as
# errors), runs the viewer self-test against a test host and every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${QUELT_JOBS:-$(nproc)}"

# The layer rule first: it needs no build.
"$root/scripts/check-layers.sh"

# Fuzz first so that CTest's summary closes the output.
if [[ "${QUELT_SKIP_FUZZ:-0}" != 1 ]]; then
  "$root/scripts/build.sh" fuzz
  "$root/scripts/fuzz.sh" "${QUELT_FUZZ_SECONDS:-5}"
fi

"$root/scripts/build.sh" asan
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The viewer self-test against a test host of its own, before the suite so
# that it has the machine to itself: prints its report and fails when a
# check that passed before does not pass. CTest need not run it again.
"$root/scripts/selftest.sh" "$root/build-asan/src/quelt-host"
ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" --timeout 600 -E '^viewer_selftest$'
