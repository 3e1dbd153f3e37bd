#!/usr/bin/env bash
# Fails when a C++ file changed since the style was last set (the newest
# commit that touched .clang-format, which also formatted every file) differs
# from what clang-format makes of it, and shows the difference. Without that
# history (a shallow clone) every file is checked. Usage:
# check-format.sh [root]
#   QUELT_JOBS=N  files formatted at once (default: every core)
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"
format=clang-format-14
command -v "$format" >/dev/null || format=clang-format

files=()
if base="$(git log -1 --format=%H -- .clang-format 2>/dev/null)" && [[ -n "$base" ]] &&
   git cat-file -e "$base^{commit}" 2>/dev/null && ! git rev-parse --is-shallow-repository | grep -q true; then
  # Committed since the style commit, and anything changed in the checkout.
  mapfile -t files < <({ git diff --name-only --diff-filter=d "$base" -- '*.cc' '*.h';
                         git ls-files --others --exclude-standard -- '*.cc' '*.h'; } | sort -u)
else
  mapfile -t files < <(git ls-files -- '*.cc' '*.h')
fi

present=()
for f in "${files[@]}"; do [[ -f "$f" ]] && present+=("$f"); done
# A file clang-format leaves as it is is remembered under the user's cache
# folder by its text, clang-format's version and .clang-format, so a second
# clone formats only what changed; a difference is never remembered.
cache="${XDG_CACHE_HOME:-$HOME/.cache}/quelt-format/$({ "$format" --version; cat .clang-format; } | sha256sum | cut -c1-32)"
mkdir -p "$cache"
todo=()
if [[ ${#present[@]} != 0 ]]; then
  while read -r sum file; do
    [[ -e "$cache/$sum" ]] || todo+=("$file")
  done < <(sha256sum -- "${present[@]}")
fi
# Files side by side, each difference shown whole.
status=0
if [[ ${#todo[@]} != 0 ]]; then
  printf '%s\0' "${todo[@]}" |
    xargs -0 -n 16 -P "${QUELT_JOBS:-$(nproc)}" sh -c '
      fmt="$0"; cache="$1"; shift; bad=0
      for f in "$@"; do
        if d="$("$fmt" --style=file "$f" | diff -u --label "$f" --label "$f (formatted)" "$f" -)"; then
          sum="$(sha256sum < "$f")" && : > "$cache/${sum%% *}"
        else
          printf "%s\n" "$d"; bad=1
        fi
      done
      exit $bad' "$format" "$cache" || status=1
fi
if [[ $status != 0 ]]; then
  echo "format: the files above differ from clang-format's layout (run: $format -i --style=file FILE)" >&2
else
  echo "format: ${#files[@]} changed C++ file(s) as clang-format lays them out ($((${#present[@]} - ${#todo[@]})) as remembered)"
fi
exit $status
