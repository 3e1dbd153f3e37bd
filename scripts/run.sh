#!/usr/bin/env bash
# Installs what is missing, builds the program and starts a host in test mode
# (a generated test pattern, no real desktop needed), then prints the address
# to open. Ctrl+C stops it. Extra arguments go to quelt-host.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" release
bin="$root/build/src/quelt-host"
logs="$root/logs"
log="$logs/host.log"
mkdir -p "$logs"
start=$(stat -c %s "$log" 2>/dev/null || echo 0)

"$bin" --test --log-dir "$logs" "$@" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' INT TERM EXIT

url=""
for _ in $(seq 1 400); do
  # The log may not exist yet; that is not an error.
  url=$(tail -c +"$((start + 1))" "$log" 2>/dev/null | sed -n 's/.* open \(https\{0,1\}:\/\/[^ ]*\)$/\1/p' | head -n 1 || true)
  [[ -n "$url" ]] && break
  if ! kill -0 "$pid" 2>/dev/null; then
    trap - INT TERM EXIT
    wait "$pid"
    exit $?
  fi
  sleep 0.05
done
if [[ -z "$url" ]]; then
  echo "quelt-host did not announce its address; see $log" >&2
  exit 1
fi
# The address is announced just before the web server starts; print it once it answers.
answered=0
for _ in $(seq 1 200); do
  if curl -s -o /dev/null --max-time 1 "$url"; then
    answered=1
    break
  fi
  if ! kill -0 "$pid" 2>/dev/null; then
    trap - INT TERM EXIT
    wait "$pid"
    exit $?
  fi
  sleep 0.05
done
if [[ "$answered" != 1 ]]; then
  echo "quelt-host announced $url but it does not answer; see $log" >&2
  exit 1
fi
echo "quelt-host is running in test mode (log: $log). Open: $url"
wait "$pid"
