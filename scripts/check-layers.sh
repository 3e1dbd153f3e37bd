#!/usr/bin/env bash
# Fails when a folder of src/ or proto/ reaches a folder beside it or above
# it in scripts/layers.txt: through an include of a header (test files
# *_test.cc aside) or through the link of a library (quelt_library and
# target_link_libraries in the CMakeLists.txt files; tests aside). Also fails
# on a folder that has no layer, as includer or included, and when the "Uses"
# of docs/architecture.md's entries differ from the includes
# (scripts/architecture-uses.py). Usage:
# check-layers.sh [root]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
list="$root/scripts/layers.txt"

# Lowest layer gets 0: the file lists the highest first.
declare -A rank
layer_count=0
while IFS= read -r line; do
  line="${line%%#*}"
  [[ -z "${line//[[:space:]]/}" ]] && continue
  for folder in $line; do rank[$folder]=$layer_count; done
  layer_count=$((layer_count + 1))
done < "$list"
for folder in "${!rank[@]}"; do rank[$folder]=$((layer_count - 1 - rank[$folder])); done

status=0
# Folders a folder may not reach though they are below it: the app takes
# what it shares with the host from lower folders, never the host's sessions,
# its agents' computer, the command line or the admin API.
declare -A apart=([app]="session computer cli admin")
# Says once per folder that it has no layer.
declare -A told
no_layer() {
  if [[ -z "${told[$2]+x}" ]]; then
    echo "$1: the folder $2 has no layer in scripts/layers.txt" >&2
    told[$2]=1
  fi
  status=1
}

# Includes. `from` becomes the folder of a file under src/ or proto/, or empty.
folder_of() {
  from=""
  case "$1" in
    proto/*) from=proto ;;
    src/*/*) from="${1#src/}"; from="${from%%/*}" ;;
  esac
}
mapfile -t files < <(cd "$root" && find src proto -type f \( -name '*.h' -o -name '*.cc' \) ! -name '*_test.cc' | sort)
for rel in "${files[@]}"; do
  folder_of "$rel"
  [[ -n "$from" && -z "${rank[$from]+x}" ]] && no_layer "$rel" "$from"
done
while IFS= read -r hit; do
  rel="${hit%%:*}"
  line="${hit#*:}"
  folder_of "$rel"
  [[ -z "$from" || -z "${rank[$from]+x}" ]] && continue
  to="${line#*\"}"
  to="${to%%/*}"
  [[ "$to" == "$from" ]] && continue
  if [[ -z "${rank[$to]+x}" ]]; then
    no_layer "$rel (${line})" "$to"
  elif (( rank[$to] >= rank[$from] )); then
    echo "$rel: $from may not include $to (${line})" >&2
    status=1
  elif [[ " ${apart[$from]:-} " == *" $to "* ]]; then
    echo "$rel: $from may not include $to, though it is below: what both use lives lower (${line})" >&2
    status=1
  fi
done < <(cd "$root" && printf '%s\0' "${files[@]}" |
         xargs -0 grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[A-Za-z0-9_.-]+/' || true)

# Links: each library belongs to the folder whose CMakeLists.txt defines it.
# One line a call of quelt_library, add_library or target_link_libraries:
# "def <library> <folder>" and "link <library> <dependency>".
links() {
  awk '
    FNR == 1 { folder = FILENAME; sub(/\/CMakeLists\.txt$/, "", folder); sub(/.*\//, "", folder); call = ""; open = 0 }
    {
      line = $0
      sub(/#.*/, "", line)
      if (open == 0) {
        if (line !~ /^[[:space:]]*(quelt_library|add_library|target_link_libraries)[[:space:]]*\(/) next
        call = line
      } else {
        call = call " " line
      }
      open += gsub(/\(/, "(", line) - gsub(/\)/, ")", line)
      if (open > 0) next
      gsub(/[()]/, " ", call)
      n = split(call, w, /[[:space:]]+/)
      k = 1
      while (w[k] == "") k++
      if (w[k] != "target_link_libraries") print "def", w[k + 1], folder
      if (w[k] != "add_library") for (i = k + 2; i <= n; i++) if (w[i] ~ /^quelt_/) print "link", w[k + 1], w[i]
      call = ""
      open = 0
    }' "$@"
}
mapfile -t lists < <(find "$root/src" "$root/proto" -name CMakeLists.txt | sort)
declare -A home
while read -r kind lib folder; do
  [[ "$kind" == def ]] || continue
  home[$lib]="$folder"
  [[ -z "${rank[$folder]+x}" ]] && no_layer "${lib}" "$folder"
done < <(links "${lists[@]}")
while read -r kind lib dep; do
  [[ "$kind" == link && -n "${home[$lib]+x}" && -n "${home[$dep]+x}" ]] || continue
  from="${home[$lib]}"
  to="${home[$dep]}"
  [[ "$from" == "$to" || -z "${rank[$from]+x}" || -z "${rank[$to]+x}" ]] && continue
  if (( rank[$to] >= rank[$from] )); then
    echo "$lib ($from) may not link $dep ($to)" >&2
    status=1
  fi
done < <(links "${lists[@]}")

# The map's "Uses" is generated from the same includes: a drift fails here.
if [[ -f "$root/docs/architecture.md" ]]; then
  python3 "$(dirname "$0")/architecture-uses.py" "$root" || status=1
fi

if (( status == 0 )); then echo "layers: every include and every link goes down"; fi
exit $status
