#!/usr/bin/env bash
# Installs what is missing, builds with clang, AddressSanitizer and UBSan
# (warnings as errors) the tests and the fuzz targets in one tree, runs each
# fuzz target for a few seconds, the viewer self-test against a test host and
# every test.
# Ends with the CPU and wall time of each phase and the compile cache's figures.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${QUELT_JOBS:-$(nproc)}"
source "$root/scripts/phases.sh"
source "$root/scripts/ccache-env.sh"
ccache -z >/dev/null 2>&1 || true
trap 'phase_report; ccache_report' EXIT

phase install "$root/scripts/install-deps.sh" test

# The layer rule and the layout of changed files first: they need no build.
phase layers "$root/scripts/check-layers.sh"
phase format "$root/scripts/check-format.sh"
phase configure "$root/scripts/check-configure.sh"

phase "sanitizer build" "$root/scripts/build.sh" asan
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Fuzz first so that CTest's summary closes the output.
if [[ "${QUELT_SKIP_FUZZ:-0}" != 1 ]]; then
  phase "fuzz run" "$root/scripts/fuzz.sh" "${QUELT_FUZZ_SECONDS:-5}"
fi
# The viewer self-test against a test host of its own, before the suite so
# that it has the machine to itself: prints its report and fails when a
# check that passed before does not pass. CTest need not run it again.
phase self-test "$root/scripts/selftest.sh" "$root/build-asan/src/quelt"
phase ctest ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" --timeout 600 -E '^viewer_selftest$'
