#!/usr/bin/env bash
# Installs what building and running need (not what the tests need), builds
# the program alone (no tests, no benchmarks) and starts a host: on this
# computer's desktop when an X display answers, else in test mode (a generated
# test pattern, no real desktop needed); then prints what answers and how to
# see it work. Ctrl+C stops it. Extra arguments go to quelt.
#   QUELT_BIN       run this quelt instead of building one
#   QUELT_RUN_LOGS  log folder (default: logs/ in the repository)
#   QUELT_RUN_TEST  1: test mode even when a display answers
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [[ -n "${QUELT_BIN:-}" ]]; then
  bin="$QUELT_BIN"
else
  "$root/scripts/build.sh" release
  bin="$root/build/src/quelt"
fi
logs="${QUELT_RUN_LOGS:-$root/logs}"
log="$logs/host.log"
mkdir -p "$logs"
start=$(stat -c %s "$log" 2>/dev/null || echo 0)

mode=(--test)
what="in test mode (a generated test pattern; no X display answered)"
if [[ "${QUELT_RUN_TEST:-0}" != 1 && -n "${DISPLAY:-}" ]] && timeout 3 xset q >/dev/null 2>&1; then
  mode=()
  what="on the desktop of display $DISPLAY"
fi

"$bin" "${mode[@]}" --log-dir "$logs" "$@" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' INT TERM EXIT

# The host's own lines since this start (the log may not exist yet).
new_log() { tail -c +"$((start + 1))" "$log" 2>/dev/null || true; }

stop_if_gone() {
  if ! kill -0 "$pid" 2>/dev/null; then
    trap - INT TERM EXIT
    wait "$pid"
    exit $?
  fi
}

url=""
for _ in $(seq 1 400); do
  url=$(new_log | sed -n 's/.* open \(https\{0,1\}:\/\/[^ ]*\)$/\1/p' | head -n 1)
  [[ -n "$url" ]] && break
  stop_if_gone
  sleep 0.05
done
if [[ -z "$url" ]]; then
  echo "quelt did not announce its address; see $log" >&2
  exit 1
fi
url="${url%/}"
# The address is announced just before the web server starts; go on once it answers.
config=""
for _ in $(seq 1 200); do
  if config=$(curl -sf --max-time 1 "$url/config.json"); then
    break
  fi
  config=""
  stop_if_gone
  sleep 0.05
done
if [[ -z "$config" ]]; then
  echo "quelt announced $url but $url/config.json does not answer; see $log" >&2
  exit 1
fi
wt_port=$(sed -n 's/.*"wtPort":\([0-9]*\).*/\1/p' <<<"$config")
config_dir=$(new_log | sed -n 's/.* configuration folder \(.*\)$/\1/p' | head -n 1)
page=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$url/" || true)

echo "quelt is running $what (log: $log). What answers:"
echo "  client configuration: $url/config.json  (try: curl $url/config.json)"
echo "  WebTransport: UDP port ${wt_port:-?} on the same address (certificate hash in /config.json)"
[[ -n "$config_dir" ]] && echo "  owner's token: $config_dir/token  (configuration folder $config_dir)"
if [[ "$page" == 200 ]]; then
  echo "  web client: $url/"
else
  echo "  no web client page comes with this build; a folder given with --web-dir is served at $url/"
fi
if [[ -n "$config_dir" ]]; then
  # The token stays in its file: the command reads it from there, so it is
  # neither printed nor on the process list.
  echo "  what arrives: $bin viewer-probe $url --token-file \"$config_dir/token\""
  echo "    (this program's own viewer connects for 5 s and prints frames decoded and the capture-to-decode delay)"
fi
if [[ ${#mode[@]} -gt 0 && -n "$config_dir" ]]; then
  # The host's folder gets the peer the wake check asks this host to wake.
  echo "  see it work: QUELT_SELFTEST_HOST_CONFIG=\"$config_dir\" $bin viewer-selftest $url --token-file \"$config_dir/token\""
  echo "    (this program's own viewer connects and checks each feature, then prints \"N of M passed\"; a check"
  echo "    that needs what this computer lacks, such as an X display or a sound server, is skipped and says so)"
else
  echo "  the viewer self-test needs a host in test mode (QUELT_RUN_TEST=1)"
fi
echo "Ctrl+C stops it."
wait "$pid"
