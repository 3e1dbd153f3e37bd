#!/usr/bin/env bash
# scripts/selftest.sh must fail, naming the check, when a check it expects to
# pass is not among the passed ones.
#   fails_on_missing_check.sh <selftest.sh> <quelt-host> <expected list>
set -uo pipefail
script="$1"
bin="$2"
expected="$3"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$expected" "$tmp/expected"
echo "a check that no run has" >>"$tmp/expected"
bash "$script" "$bin" "$tmp/expected" >"$tmp/out" 2>&1
status=$?
if [[ $status -eq 0 ]]; then
  echo "FAIL: selftest.sh passed although \"a check that no run has\" did not pass"
  cat "$tmp/out"
  exit 1
fi
if ! grep -q 'did not pass: "a check that no run has"' "$tmp/out"; then
  echo "FAIL: selftest.sh failed for another reason (status $status)"
  cat "$tmp/out"
  exit 1
fi
# Only the made-up name is missing: the real expected checks all passed.
verdict=$(grep '^viewer self-test: FAIL:' "$tmp/out")
if [[ "$verdict" != 'viewer self-test: FAIL: checks that passed before did not pass: "a check that no run has" ' ]]; then
  echo "FAIL: more than the made-up check was missing: $verdict"
  cat "$tmp/out"
  exit 1
fi
echo "selftest.sh fails on a missing check"
