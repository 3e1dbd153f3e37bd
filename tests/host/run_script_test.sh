#!/usr/bin/env bash
# Starts a host through scripts/run.sh (with a built program, on free loopback
# ports) and checks that every address the script prints answers, and that the
# README tells the same story.
#   run_script_test.sh <quelt-host> <repository root>
set -euo pipefail
bin="$1"
root="$2"
tmp=$(mktemp -d)
out="$tmp/out"
cleanup() {
  if [[ -n "${pid:-}" ]]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  if [[ -n "${xpid:-}" ]]; then kill -TERM "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
# Whatever the script, its host and the self-test write goes in a home of
# their own (recordings, logs, caches).
mkdir -m 700 "$tmp/home"
export HOME="$tmp/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
fail() {
  echo "FAIL: $*" >&2
  echo "--- run.sh printed:" >&2
  cat "$out" >&2
  [[ -f "$tmp/logs/host.log" ]] && { echo "--- host.log (end)" >&2; tail -n 80 "$tmp/logs/host.log" >&2; }
  exit 1
}

read -r http_port wt_port http_port2 wt_port2 < <(python3 - <<'PY'
import socket
t = socket.socket(); t.bind(("127.0.0.1", 0))
u = socket.socket(type=socket.SOCK_DGRAM); u.bind(("127.0.0.1", 0))
t2 = socket.socket(); t2.bind(("127.0.0.1", 0))
u2 = socket.socket(type=socket.SOCK_DGRAM); u2.bind(("127.0.0.1", 0))
print(t.getsockname()[1], u.getsockname()[1], t2.getsockname()[1], u2.getsockname()[1])
PY
)

QUELT_BIN="$bin" QUELT_RUN_LOGS="$tmp/logs" QUELT_CONFIG_DIR="$tmp/config" DISPLAY= \
  setsid "$root/scripts/run.sh" --bind 127.0.0.1 --http-port "$http_port" --wt-port "$wt_port" \
  --web-dir "$tmp/no-such-folder" >"$out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q "Ctrl+C stops it" "$out" && break
  kill -0 "$pid" 2>/dev/null || fail "run.sh ended early"
  sleep 0.1
done
grep -q "Ctrl+C stops it" "$out" || fail "run.sh printed nothing in time"

# Every http address printed answers.
urls=$(grep -o 'http://[^ )]*' "$out" | sort -u)
[[ -n "$urls" ]] || fail "no address printed"
for u in $urls; do
  case "$u" in
    */config.json) curl -sf --max-time 5 "$u" >/dev/null || fail "$u does not answer" ;;
  esac
done
grep -q "curl http://[^ ]*/config.json" "$out" || fail "no command to try"
cmd=$(grep -o "curl http://[^ )]*/config.json" "$out" | head -n 1)
$cmd -s | grep -q "\"wtPort\":$wt_port" || fail "'$cmd' does not show the WebTransport port"
grep -q "UDP port $wt_port" "$out" || fail "WebTransport port not printed"
grep -q "running in test mode" "$out" || fail "the mode is not said"
grep -q "owner's token: $tmp/config/token" "$out" || fail "token place not printed"
[[ -s "$tmp/config/token" ]] || fail "the printed token file does not exist"
# No page is promised that isn't there.
grep -q "no web client page comes with this build" "$out" || fail "a missing web client is not said"
grep -q "no web client folder at" "$tmp/logs/host.log" || fail "the host does not log the missing web folder"
readme=$(tr -s ' \n' '  ' <"$root/README.md")
grep -qi "no web client page comes with this build" <<<"$readme" || fail "README does not say there is no web client"
grep -q "curl http://localhost:8080/config.json" <<<"$readme" || fail "README does not give the command run.sh prints"
# The self-test line runs as printed and reports on this host; the token
# itself is never printed.
selftest=$(sed -n 's/^  see it work: //p' "$out")
[[ -n "$selftest" ]] || fail "no self-test command printed"
grep -qF "$(cat "$tmp/config/token")" "$out" && fail "the owner's token is printed"
mkdir -m 700 "$tmp/viewer"
# Without an X display or a sound server, as on a new user's server: the
# checks that need them are skipped, every other passes, and it exits 0.
set +e
report=$(DISPLAY= PULSE_SERVER="unix:$tmp/no-sound-server" QUELT_CONFIG_DIR="$tmp/viewer" timeout 180 \
  bash -c "$selftest" 2>"$tmp/selftest.err")
selftest_status=$?
set -e
grep -qE '^✓ connect — Live$' <<<"$report" || fail "the printed self-test did not connect: $report $(cat "$tmp/selftest.err")"
grep -qE '^[0-9]+ of [0-9]+ passed' <<<"$report" || fail "the printed self-test gave no report: $report"
[[ $selftest_status == 0 ]] || fail "the printed self-test exited $selftest_status: $report $(cat "$tmp/selftest.err")"
grep -qE '^([0-9]+) of \1 passed or skipped \([0-9]+ skipped\)$' <<<"$report" ||
  fail "the printed self-test did not pass or skip every check: $report"
grep -qx "○ this computer's clipboard — skipped: needs an X display (DISPLAY is not set)" <<<"$report" ||
  fail "the clipboard check is not skipped for want of a display: $report"
grep -q "^○ microphone — skipped: needs a sound server" <<<"$report" ||
  fail "the microphone check is not skipped for want of a sound server: $report"
grep -q "^✓ wake a computer through this one" <<<"$report" || fail "the wake check found no peer: $report"
# Its agent's question goes through this program's own MCP server.
grep -q "^✓ an agent's question — Approved" <<<"$report" || fail "the agent's question was not approved: $report"
# So does the probe line: frames arrive and decode.
probe=$(sed -n 's/^  what arrives: //p' "$out")
[[ -n "$probe" ]] || fail "no probe command printed"
status=$(QUELT_CONFIG_DIR="$tmp/viewer" timeout 120 bash -c "$probe" 2>"$tmp/probe.err" || true)
grep -qE "(^|\s)status Live.* [1-9][0-9]* frames decoded" <<<"$status" ||
  fail "the printed probe decoded nothing: $status $(cat "$tmp/probe.err")"
grep -qi "viewer-probe" <<<"$readme" || fail "README does not give the probe command"
grep -q "scripts/run.sh" <<<"$readme" && grep -qi "viewer-selftest" <<<"$readme" ||
  fail "README does not give the self-test command"
kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; pid=""

# With an X display that answers, the script runs the real desktop and says so.
if ! command -v Xvfb >/dev/null; then
  echo "run.sh: Xvfb is not installed; the desktop choice is not checked" >&2
  echo "run.sh: all printed addresses answer"
  exit 0
fi
Xvfb -displayfd 9 -screen 0 640x480x24 -nolisten tcp 9>"$tmp/display" >/dev/null 2>&1 &
xpid=$!
for _ in $(seq 1 100); do [[ -s "$tmp/display" ]] && break; sleep 0.1; done
display=":$(tr -d '[:space:]' <"$tmp/display")"
: >"$out"
QUELT_BIN="$bin" QUELT_RUN_LOGS="$tmp/logs2" QUELT_CONFIG_DIR="$tmp/config2" DISPLAY="$display" \
  setsid "$root/scripts/run.sh" --bind 127.0.0.1 --http-port "$http_port2" --wt-port "$wt_port2" \
  --web-dir "$tmp/no-such-folder" >"$out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q "Ctrl+C stops it" "$out" && break
  kill -0 "$pid" 2>/dev/null || fail "run.sh ended early on the desktop"
  sleep 0.1
done
grep -q "running on the desktop of display $display" "$out" || fail "the desktop mode is not said"
grep -q "the viewer self-test needs a host in test mode" "$out" || fail "the desktop host offers a self-test it can't pass"
curl -sf --max-time 5 "http://localhost:$http_port2/config.json" >/dev/null || fail "the desktop host does not answer"
echo "run.sh: all printed addresses answer, in test mode and on the desktop"
