#!/usr/bin/env bash
# scripts/check-format.sh passes on a repository whose files changed since
# the style commit are laid out by it, and fails, showing the difference, on
# one changed file laid out otherwise, committed or not (a difference is
# never remembered); a file laid out is not formatted again while its text
# stays; a file untouched since the style commit is not read; without
# history every file is.
set -euo pipefail
root="$1"
check="$root/scripts/check-format.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export XDG_CACHE_HOME="$work/cache"
# clang-format through a wrapper that notes each file it lays out.
real="$(command -v clang-format-14 || command -v clang-format)"
mkdir -p "$work/bin"
printf '#!/bin/sh\n[ "$1" = --style=file ] && echo "$2" >> "%s"\nexec "%s" "$@"\n' "$work/formatted" "$real" > "$work/bin/clang-format-14"
chmod +x "$work/bin/clang-format-14"
export PATH="$work/bin:$PATH"
repo="$work/repo"
mkdir -p "$repo/scripts" "$repo/src"
cp "$check" "$repo/scripts/"
cp "$root/.clang-format" "$repo/"
cd "$repo"
git init -q . && git config user.email t@example.com && git config user.name t
printf 'int old( ) {return 1;}\n' > src/old.cc  # before the style: not read again
git add src scripts && git commit -qm "before the style"
printf 'int laid_out() { return 2; }\n' > src/new.cc
git add -A && git commit -qm "the style"

expect_pass() {
  if ! scripts/check-format.sh "$repo" > "$work/out" 2>&1; then
    echo "failed: $1" >&2; cat "$work/out" >&2; exit 1
  fi
}
expect_fail() {
  if scripts/check-format.sh "$repo" > "$work/out" 2>&1; then
    echo "passed: $1" >&2; cat "$work/out" >&2; exit 1
  fi
  grep -q "$2" "$work/out" || { echo "no '$2' for: $1" >&2; cat "$work/out" >&2; exit 1; }
}

expect_pass "nothing changed since the style"
printf 'int laid_out() {return 3;}\n' > src/new.cc
expect_fail "a changed file out of layout, not committed" "src/new.cc"
git commit -qam "out of layout"
expect_fail "a changed file out of layout, committed" "+int laid_out() { return 3; }"
printf 'int laid_out() { return 3; }\n' > src/new.cc
git commit -qam "laid out"
expect_pass "the change laid out"
: > "$work/formatted"
expect_pass "the change laid out, again"
if [[ -s "$work/formatted" ]]; then
  echo "formatted again though its text is unchanged: $(cat "$work/formatted")" >&2; exit 1
fi
printf 'int fresh( ){}\n' > src/fresh.h
expect_fail "a new file not yet added" "src/fresh.h"
rm src/fresh.h

# A shallow clone has no style commit to count from: every file is read.
git clone -q --depth 1 "file://$repo" "$work/shallow"
if scripts/check-format.sh "$work/shallow" > "$work/out" 2>&1; then
  echo "passed: a shallow clone with an old file out of layout" >&2; exit 1
fi
grep -q "src/old.cc" "$work/out"
echo "check-format: passes and fails as it should"
