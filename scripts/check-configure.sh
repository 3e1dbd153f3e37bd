#!/usr/bin/env bash
# Configures the flavours that build without tests (the run command's release
# build, the benchmarks) in throw-away folders: a CMake line that names a test
# target outside `if(QUELT_TESTS)` breaks only those, which the test build
# never sees.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for flavour in "release:-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELT_TESTS=OFF -DQUELT_BENCH=OFF" \
               "bench:-DCMAKE_BUILD_TYPE=Release -DQUELT_TESTS=OFF -DQUELT_BENCH=ON"; do
  name="${flavour%%:*}"
  # shellcheck disable=SC2086
  if ! cmake -S "$root" -B "$tmp/$name" -G Ninja ${flavour#*:} >"$tmp/$name.log" 2>&1; then
    cat "$tmp/$name.log" >&2
    echo "check-configure: the $name flavour does not configure" >&2
    exit 1
  fi
done
# The release flavour (what scripts/run.sh builds) is the programs alone: no
# benchmark and no test program among its targets.
targets=$(ninja -C "$tmp/release" -t targets all 2>/dev/null | sed -n 's/^\([^:]*\): \(CXX\|C\)_EXECUTABLE_LINKER.*/\1/p')
grep -qx "src/quelt" <<<"$targets" || { echo "check-configure: the release flavour does not build src/quelt" >&2; exit 1; }
extra=$(grep -E '(^|/)(bench_[^/]*|[^/]*_test|quelt_tests_[^/]*|fuzz_[^/]*)$' <<<"$targets" || true)
# Nor a library only tests and benchmarks link.
libraries=$(ninja -C "$tmp/release" -t targets all 2>/dev/null | sed -n 's/^\([^:]*\): \(CXX\|C\)_STATIC_LIBRARY_LINKER.*/\1/p')
extra+=$(grep -E '(^|/)lib[^/]*_testing[^/]*\.a$' <<<"$libraries" | sed 's/^/ /' || true)
if [[ -n "$extra" ]]; then
  echo "check-configure: the release flavour builds what running does not need:" $extra >&2
  exit 1
fi
echo "check-configure: release and bench flavours configure; release builds no benchmark or test"
