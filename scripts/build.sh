#!/usr/bin/env bash
# Installs what the flavour needs, then configures and builds it.
#   scripts/build.sh [release|asan|gcc|bench]   (default release)
# release is the program alone (what scripts/run.sh runs); asan the tests and
# fuzz targets; gcc the tests beside the program as release builds it; bench
# the benchmarks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
flavour="${1:-release}"
source "$root/scripts/ccache-env.sh"

jobs="${QUELT_JOBS:-$(nproc)}"
case "$flavour" in
  release)
    # What running needs and nothing more: no tests, no benchmarks.
    need=run
    dir="$root/build"
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELT_TESTS=OFF -DQUELT_BENCH=OFF)
    ;;
  asan)
    # One tree for the tests and the fuzz targets: clang with AddressSanitizer
    # and UBSan, the libraries the fuzz targets link also instrumented for
    # libFuzzer. Line tables only: reports keep their file:line frames. What
    # the tests run is optimised a little (-O1), their own files not
    # (QUELT_UNOPTIMISED in cmake/QueltCommon.cmake says why). CTest runs
    # each suite in one process (cmake/QueltCommon.cmake says why).
    need=test
    dir="$root/build-asan"
    args=(-DCMAKE_BUILD_TYPE=Debug -DQUELT_SANITIZE=ON -DQUELT_FUZZ=ON -DQUELT_WERROR=ON -DQUELT_BENCH=ON -DQUELT_TEST_RUN=suite
          -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
          "-DCMAKE_C_FLAGS_DEBUG=-g1 -O1" "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1" -DQUELT_UNOPTIMISED=-O0)
    ;;
  gcc)
    # The tests again, with the compiler the program ships with: the
    # program's own files compile exactly as in release (so each tree's
    # compile cache serves the other), the tests' own files unoptimised.
    # Each suite's cases run in one process, as in asan.
    need=test
    dir="$root/build-gcc"
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELT_BENCH=OFF -DQUELT_TEST_RUN=suite -DQUELT_UNOPTIMISED=-O0)
    ;;
  bench)
    need=test
    dir="$root/build-bench"
    args=(-DCMAKE_BUILD_TYPE=Release -DQUELT_TESTS=OFF -DQUELT_BENCH=ON)
    ;;
  *)
    echo "unknown flavour: $flavour" >&2
    exit 2
    ;;
esac

"$root/scripts/install-deps.sh" "$need"
cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
