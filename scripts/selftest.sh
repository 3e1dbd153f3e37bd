#!/usr/bin/env bash
# Runs the viewer self-test against a test-mode host of its own: the host on
# free loopback ports with its own configuration folder, this computer's
# clipboard on an Xvfb of its own when Xvfb is installed, the viewer's microphone
# on a sound server of its own when pulseaudio is. Prints the report.
# Fails when the self-test did not run to its report, or when a check listed
# in the expected file did not pass.
#   scripts/selftest.sh [quelt] [expected-passing list]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$root/build-asan/src/quelt}"
expected="${2:-$root/tests/selftest/expected_passing.txt}"
tmp=$(mktemp -d)
host_pid=""
x_pid=""
pulse_pid=""
cleanup() {
  if [[ -n "$host_pid" ]]; then kill -TERM "$host_pid" 2>/dev/null || true; wait "$host_pid" 2>/dev/null || true; fi
  if [[ -n "$x_pid" ]]; then kill -TERM "$x_pid" 2>/dev/null || true; wait "$x_pid" 2>/dev/null || true; fi
  if [[ -n "$pulse_pid" ]]; then kill -TERM "$pulse_pid" 2>/dev/null || true; wait "$pulse_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "viewer self-test: FAIL: $*" >&2
  for f in "$tmp/report" "$tmp/selftest.err"; do [[ -s "$f" ]] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  [[ -f "$tmp/logs/host.log" ]] && { echo "--- host.log (end)" >&2; tail -n 40 "$tmp/logs/host.log" >&2; }
  exit 1
}

read -r http_port wt_port < <(python3 - <<'PY'
import socket
t = socket.socket(); t.bind(("127.0.0.1", 0))
u = socket.socket(type=socket.SOCK_DGRAM); u.bind(("127.0.0.1", 0))
print(t.getsockname()[1], u.getsockname()[1])
PY
)

mkdir -m 700 "$tmp/config" "$tmp/viewer" "$tmp/home"
# What the file browser lists and sends: a small file and a folder.
mkdir -p "$tmp/files/a folder"
printf 'a small file for the file browser\n' >"$tmp/files/small.txt"
# Recordings go under the host's HOME, inside $tmp.
QUELT_CONFIG_DIR="$tmp/config" QUELT_NO_MENUBAR=1 HOME="$tmp/home" QUELT_FILES_ROOT="$tmp/files" \
  "$bin" --test --bind 127.0.0.1 --http-port "$http_port" --wt-port "$wt_port" --log-dir "$tmp/logs" \
  >"$tmp/host.out" 2>&1 &
host_pid=$!
base="http://127.0.0.1:$http_port"
for _ in $(seq 1 600); do
  [[ -s "$tmp/config/token" ]] && curl -sf --max-time 1 "$base/config.json" >/dev/null && break
  kill -0 "$host_pid" 2>/dev/null || fail "the test host ended at start: $(cat "$tmp/host.out")"
  sleep 0.1
done
[[ -s "$tmp/config/token" ]] || fail "the test host made no owner's token"

# This computer's clipboard: an X display of our own, else none (that check is
# then skipped, which here counts as not passed).
display=""
if command -v Xvfb >/dev/null; then
  Xvfb -displayfd 9 -screen 0 640x480x24 -nolisten tcp 9>"$tmp/display" >/dev/null 2>&1 &
  x_pid=$!
  for _ in $(seq 1 100); do [[ -s "$tmp/display" ]] && break; sleep 0.1; done
  [[ -s "$tmp/display" ]] && display=":$(tr -d '[:space:]' <"$tmp/display")"
fi

# The viewer's microphone and speakers: a sound server of our own with a
# silent null output, whose monitor is the default input; else none (the
# microphone check is then skipped, which here counts as not passed).
pulse=""
if command -v pulseaudio >/dev/null; then
  mkdir -m 700 "$tmp/pulse"
  HOME="$tmp/pulse" XDG_RUNTIME_DIR="$tmp/pulse" PULSE_RUNTIME_PATH="$tmp/pulse/runtime" \
    PULSE_STATE_PATH="$tmp/pulse/state" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr --log-level=error \
    -L "module-null-sink sink_name=speakers" \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$tmp/pulse/native" >/dev/null 2>"$tmp/pulse.log" &
  pulse_pid=$!
  for _ in $(seq 1 150); do [[ -S "$tmp/pulse/native" ]] && break; sleep 0.1; done
  [[ -S "$tmp/pulse/native" ]] && pulse="unix:$tmp/pulse/native"
fi

# A check passed when its line is "✓ name" or "✓ name — detail" (a skipped
# one's is "○ name — skipped: needs …").
passed_check() {
  local line
  while IFS= read -r line; do
    [[ "$line" == "✓ $1" || "$line" == "✓ $1 — "* ]] && return 0
  done <"$tmp/report"
  return 1
}

# One run of the self-test; its report in $tmp/report, its verdict in $problem
# (empty when every expected check passed).
run_once() {
  local status
  problem=""
  set +e
  DISPLAY="$display" PULSE_SERVER="$pulse" QUELT_CONFIG_DIR="$tmp/viewer" QUELT_SELFTEST_HOST_CONFIG="$tmp/config" \
    timeout 300 \
    "$bin" viewer-selftest "$base" --token-file "$tmp/config/token" >"$tmp/report" 2>"$tmp/selftest.err"
  status=$?
  set -e
  cat "$tmp/report"
  # "N of M passed", or with skipped checks "N of M passed or skipped (K skipped)".
  summary=$(grep -E '^[0-9]+ of [0-9]+ passed( or skipped \([0-9]+ skipped\))?$' "$tmp/report" | tail -n 1 || true)
  if [[ -z "$summary" ]]; then
    problem="the self-test printed no report (exit $status)"
    return
  fi
  local passed total
  read -r passed _ total _ <<<"$summary"
  case "$status" in
    0) [[ "$passed" == "$total" ]] || { problem="success with $passed of $total passed"; return; } ;;
    1) grep -qx "Error: $((total - passed)) failed" "$tmp/selftest.err" ||
         { problem="exit 1 without its \"failed\" line"; return; } ;;
    *) problem="the self-test ended with status $status"; return ;;
  esac
  local name
  while IFS= read -r name; do
    [[ -z "$name" || "$name" == \#* ]] && continue
    passed_check "$name" || missing+=("$name")
  done <"$expected"
}

missing_problem() {
  ((${#missing[@]} == 0)) || problem="checks that passed before did not pass: $(printf '"%s" ' "${missing[@]}")"
}

# One run, as CTest runs every test once: a check that needs a second run to
# pass is a failing check.
missing=()
run_once
[[ -z "$problem" ]] || fail "$problem"
missing_problem
[[ -z "$problem" ]] || fail "$problem"
# The run's viewer closed its connection as it ended: the host lists nobody at
# once, rather than once it noticed the silence.
left=$(QUELT_CONFIG_DIR="$tmp/config" HOME="$tmp/home" "$bin" viewers 2>&1 || true)
[[ "$left" == "Nobody is connected." ]] || fail "the host still lists a viewer after the self-test ended: $left"
while IFS= read -r line; do
  name=${line#✓ }
  name=${name%% — *}
  grep -qxF "$name" "$expected" || echo "viewer self-test: \"$name\" passes now; add it to $expected"
done < <(grep '^✓ ' "$tmp/report")
echo "viewer self-test: $summary; every expected check passed"
