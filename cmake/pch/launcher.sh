#!/usr/bin/env bash
# Compiler launcher of the precompiled-header donors. It runs the compiler
# itself (a cached precompiled header would name another checkout's files),
# then writes "<pch>.sum": the compiler, its flags without paths, and the text
# of every header the PCH read. ccache hashes that file in place of the PCH
# (pch_external_checksum), so a second checkout, whose PCH names its own
# folders, still finds its objects in the cache.
set -euo pipefail
"$@"
out="" dep="" prev=""
for a in "$@"; do
  case "$prev" in
    -o) out="$a" ;;
    -MF) dep="$a" ;;
  esac
  prev="$a"
done
[[ "$out" == *.pch && -n "$dep" && -f "$dep" ]] || exit 0
{
  "$1" --version
  for a in "${@:2}"; do [[ "$a" == */* ]] || printf '%s\n' "$a"; done
  # Every input of the PCH, by content; the generated wrapper names absolute
  # paths, so its own text is left out and the header it includes counts.
  sed -e 's/^[^:]*://' -e 's/\\$//' "$dep" | tr ' ' '\n' | grep -v '^$' | grep -v 'cmake_pch\.hxx' |
    sort -u | xargs -r sha256sum | cut -d" " -f1 | sort
} | sha256sum > "$out.sum.tmp"
mv "$out.sum.tmp" "$out.sum"
