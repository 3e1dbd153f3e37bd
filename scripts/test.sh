#!/usr/bin/env bash
# Installs what is missing, builds with clang, AddressSanitizer and UBSan
# (warnings as errors) the tests and the fuzz targets in one tree, and the
# tests again with g++ beside the program as the release build makes it,
# runs each fuzz target for a few seconds, the viewer self-test against a
# test host of each tree and every test of each.
# The tests run with a home of their own; at the end the command fails when
# they left anything in the real home or any process running.
# Ends with the CPU and wall time of each phase and the compile cache's figures.
#   QUELT_TEST_LOAD=N  N busy processes beside CTest, to see the suite on a busy machine
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${QUELT_JOBS:-$(nproc)}"
load="${QUELT_TEST_LOAD:-0}"
[[ "$load" =~ ^[0-9]+$ ]] || { echo "QUELT_TEST_LOAD must be a number of processes, not \"$load\"" >&2; exit 2; }
source "$root/scripts/phases.sh"
source "$root/scripts/ccache-env.sh"
source "$root/scripts/test-env.sh"
ccache -z >/dev/null 2>&1 || true
ctest_failed=0
ctest_tree="$root/build-asan"
finish() {
  local status=$?
  load_stop
  if [[ -n "$test_state" ]]; then
    phase leftovers test_env_check || status=1
    test_env_remove
  fi
  phase_report
  ccache_report
  # Last, where a shortened record of the run still shows it.
  ((ctest_failed == 0)) || "$root/scripts/ctest-failures.sh" "$ctest_tree" || true
  exit "$status"
}
trap finish EXIT

phase install "$root/scripts/install-deps.sh" test

# The layer rule and the layout of changed files first: they need no build.
phase layers "$root/scripts/check-layers.sh"
phase format "$root/scripts/check-format.sh"
phase configure "$root/scripts/check-configure.sh"

phase "sanitizer build" "$root/scripts/build.sh" asan
# The program users build is g++'s, which compiles some code other than clang
# does (a temporary in a co_await freed twice): the suite runs on it too.
phase "g++ build" "$root/scripts/build.sh" gcc
# The faults .clang-tidy's checks find in changed files: it reads the tree's compile commands.
phase tidy "$root/scripts/check-tidy.sh"
# Changed test sources through GCC without the precompiled header: a missing
# #include shows here, not on a developer's first build of one test.
phase alone python3 "$root/scripts/check-alone.py"
# From here on HOME is a folder of the run's own (the compile cache stays the real one's).
test_env_enter
# The sanitizers' own tracking of dynamic TLS (clang 14) takes a thread's
# first block of a loaded library's TLS for an old glibc's layout whenever
# malloc happens to place it 16 bytes into a page, and the leak check at exit
# then scans a range it made up and dies ("Tracer caught signal 11"). glibc
# makes those blocks with malloc, reachable from the thread's vector: the leak
# check finds what they hold without that tracking.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Fuzz first so that CTest's summary closes the output.
if [[ "${QUELT_SKIP_FUZZ:-0}" != 1 ]]; then
  phase "fuzz run" "$root/scripts/fuzz.sh" "${QUELT_FUZZ_SECONDS:-5}"
fi
# The viewer self-test against a test host of its own, before the suite so
# that it has the machine to itself: prints its report and fails when a
# check that passed before does not pass. CTest need not run it again.
phase self-test "$root/scripts/selftest.sh" "$root/build-asan/src/quelt"
phase "self-test (g++)" "$root/scripts/selftest.sh" "$root/build-gcc/src/quelt"
# Every test passes on its first run: CTest is never asked to repeat one.
load_start "$load"
ctest_failed=1
phase ctest ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" --timeout 600 -E '^viewer_selftest$'
# The same suite built by g++, its host the program as scripts/run.sh builds it.
ctest_tree="$root/build-gcc"
phase "ctest (g++)" ctest --test-dir "$root/build-gcc" --output-on-failure -j "$jobs" --timeout 600 -E '^viewer_selftest$'
ctest_failed=0
