#!/usr/bin/env bash
# Fails when a folder of src/ or proto/ includes a folder above it in the
# layer order of docs/architecture.md ("may include"): a folder may include
# itself and the folders of lower layers only. Tests (*_test.cc) may include
# any folder. Usage: check-layers.sh [root]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"

# Lowest layer first; folders on one line are side by side and may not
# include each other.
layers=(
  "base"
  "paths json proto testing webtransport"
  "platform secrets form directory"
  "policy messages clipboard input"
  "agents capture terminal"
  "settings codec rate"
  "access state testmode"
  "audio rtc"
  "service startup recording video desktop tailscale"
  "web"
  "files viewer scim"
  "session"
  "ipc"
  "host selftest"
  "cli"
)
declare -A rank
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do rank[$folder]=$i; done
done

status=0
while IFS= read -r file; do
  rel="${file#"$root"/}"
  case "$rel" in
    proto/*) from=proto ;;
    src/*/*) from="${rel#src/}"; from="${from%%/*}" ;;
    *) continue ;;
  esac
  if [[ -z "${rank[$from]+x}" ]]; then
    echo "$rel: the folder $from has no layer in scripts/check-layers.sh" >&2
    status=1
    continue
  fi
  while IFS= read -r line; do
    to="${line#*\"}"
    to="${to%%/*}"
    [[ "$to" == "$from" || -z "${rank[$to]+x}" ]] && continue
    if (( rank[$to] >= rank[$from] )); then
      echo "$rel: $from may not include $to (${line})" >&2
      status=1
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/' "$file" || true)
done < <(find "$root/src" "$root/proto" -type f \( -name '*.h' -o -name '*.cc' \) ! -name '*_test.cc' | sort)

if (( status == 0 )); then echo "layers: every include goes down"; fi
exit $status
