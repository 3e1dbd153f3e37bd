#!/usr/bin/env bash
# Draws every screen of the app (each page, light and dark, at two text
# sizes, the remote view in its states) into a folder of pictures to look
# at, through the gallery tests of the test build: the real window over test
# hosts of their own, under an X server of their own.
#   scripts/app-gallery.sh [folder] [build folder]
# The folder defaults to gallery/ in the checkout; the build folder to
# build-asan/ (`scripts/test.sh`, or `ninja -C build-asan quelt_tests_e2e`).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/gallery}"
build="${2:-$root/build-asan}"
program="$build/tests/quelt_tests_e2e"
[[ -x "$program" ]] || { echo "no $program: build it with: ninja -C $build quelt_tests_e2e" >&2; exit 1; }
mkdir -p "$out"
out="$(cd "$out" && pwd)"
# Its own home, like every test run.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# One process per test, as CTest runs them: each makes its own application.
for suite in $("$program" --gtest_list_tests --gtest_filter='Gallery*' | sed -n 's/^\(Gallery[A-Za-z]*\)\.$/\1/p'); do
  env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME -u XDG_CACHE_HOME -u XDG_RUNTIME_DIR \
    HOME="$home" QUELT_SOURCE_DIR="$root" QUELT_BINARY_DIR="$build" QUELT_GALLERY_DIR="$out" \
    "$program" --gtest_filter="$suite.*"
done
echo "the pictures: $(find "$out" -name '*.png' | wc -l) in $out"
