#!/usr/bin/env bash
# Configures and builds one flavour of the project.
#   scripts/build.sh [release|asan|fuzz]   (default release)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
flavour="${1:-release}"
"$root/scripts/install-deps.sh"

jobs="${QUELT_JOBS:-$(nproc)}"
case "$flavour" in
  release)
    dir="$root/build"
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELT_TESTS=OFF)
    ;;
  asan)
    dir="$root/build-asan"
    args=(-DCMAKE_BUILD_TYPE=Debug -DQUELT_SANITIZE=ON -DQUELT_WERROR=ON -DQUELT_BENCH=ON)
    ;;
  bench)
    dir="$root/build-bench"
    args=(-DCMAKE_BUILD_TYPE=Release -DQUELT_TESTS=OFF -DQUELT_BENCH=ON)
    ;;
  fuzz)
    dir="$root/build-fuzz"
    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELT_FUZZ=ON -DQUELT_TESTS=OFF -DQUELT_BENCH=OFF
          -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    ;;
  *)
    echo "unknown flavour: $flavour" >&2
    exit 2
    ;;
esac

cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
