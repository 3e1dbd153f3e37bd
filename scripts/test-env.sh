# Sourced by scripts/test.sh: the tests' home of their own, the busy
# processes of QUELT_TEST_LOAD, and the check at the end that the tests left
# nothing in the real home and no process running.
#   test_env_enter   HOME moves to a fresh folder; every program started after carries the run's mark
#   test_env_check   fails, listing them, on what the tests made in the real home and on processes left
#   test_env_remove  removes the tests' home
#   load_start N, load_stop

test_state=""
test_mark=""
real_home="$HOME"
load_pids=()

# Where the programs under test write by default: made there by a test, they
# are a test writing outside its own folders.
test_env_watched=("$real_home/Videos/Quelt" "$real_home/.config/quelt" "$real_home/.local/state/quelt"
  "$real_home/.local/share/quelt" "$real_home/.cache/at-spi" "$real_home/Downloads"
  # A host run from the build tree logs into the checkout's logs/.
  "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/logs")

# What a test host would leave in the temporary folder itself.
test_env_temp_leftovers() {
  find "${TMPDIR:-/tmp}" -maxdepth 1 -name 'quelt-test-pick-*.txt' -print 2>/dev/null || true
}

# Every path under the watched folders, one a line, sorted.
test_env_listing() {
  local p
  {
    for p in "${test_env_watched[@]}"; do
      if [[ -e "$p" ]]; then find "$p" -print 2>/dev/null || true; fi
    done
    test_env_temp_leftovers
  } | LC_ALL=C sort
}

test_env_enter() {
  # The real compile cache, named before HOME moves.
  CCACHE_DIR="${CCACHE_DIR:-$(ccache --get-config cache_dir 2>/dev/null || echo "$real_home/.cache/ccache")}"
  export CCACHE_DIR
  test_state=$(mktemp -d "${TMPDIR:-/tmp}/quelt-test.XXXXXX")
  test_env_listing >"$test_state/before"
  mkdir -m 700 "$test_state/home"
  export HOME="$test_state/home"
  # Unset, the XDG folders are the ones under HOME: a test that gives a child
  # a HOME of its own moves them along, and tests running side by side share
  # no runtime folder (a host's sockets then go in its own configuration
  # folder, a session's accessibility bus under its HOME).
  unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
  # Inherited by every program the tests start (unless one clears its
  # environment): what still runs with it at the end was left behind.
  test_mark="$$-$(date +%s%N)"
  export QUELT_TEST_RUN="$test_mark"
}

# The processes that carry the run's mark. The shell's own environment block
# is the one it started with, so neither it nor its subshells show the mark.
test_env_survivors() {
  grep -lzxF "QUELT_TEST_RUN=$test_mark" /proc/[0-9]*/environ 2>/dev/null | sed 's|^/proc/||; s|/environ$||' || true
}

test_env_check() {
  local problem=0 made pids pid
  # Nothing started from here on carries the mark.
  unset QUELT_TEST_RUN
  made=$(LC_ALL=C comm -13 "$test_state/before" <(test_env_listing))
  if [[ -n "$made" ]]; then
    echo "the tests wrote outside their own folders (the real home $real_home, the checkout's logs/, the temporary folder):" >&2
    sed 's/^/  /' <<<"$made" >&2
    # What they left in the temporary folder goes; the home's stays to be looked at.
    grep -E '/quelt-test-pick-[0-9]+\.txt$' <<<"$made" | while IFS= read -r left; do rm -f -- "$left"; done
    problem=1
  fi
  # The tests' own home is no test's folder either: an upload with no
  # downloads folder of its test lands in its Downloads.
  made=$(find "$test_state/home/Downloads" -mindepth 1 -print 2>/dev/null || true)
  if [[ -n "$made" ]]; then
    echo "the tests wrote into the Downloads folder of the run's home, which no test owns:" >&2
    sed 's/^/  /' <<<"$made" >&2
    problem=1
  fi
  # A child ending with its parent may need a moment.
  for _ in $(seq 1 50); do
    pids=$(test_env_survivors)
    [[ -z "$pids" ]] && break
    sleep 0.1
  done
  if [[ -n "$pids" ]]; then
    echo "processes the tests started are still running (now ended):" >&2
    ps -o pid=,ppid=,etime=,args= -p "$(tr '\n' ',' <<<"$pids" | sed 's/,$//')" 2>/dev/null | sed 's/^/  /' >&2 || true
    for pid in $pids; do kill -TERM "$pid" 2>/dev/null || true; done
    for _ in $(seq 1 50); do
      [[ -z "$(test_env_survivors)" ]] && break
      sleep 0.1
    done
    for pid in $(test_env_survivors); do kill -KILL "$pid" 2>/dev/null || true; done
    problem=1
  fi
  ((problem == 0)) && echo "the tests left nothing in the real home and no process running"
  return "$problem"
}

test_env_remove() {
  [[ -n "$test_state" ]] || return 0
  chmod -R u+rwX "$test_state" 2>/dev/null || true
  rm -rf "$test_state"
  test_state=""
}

load_start() {
  local i
  for ((i = 0; i < $1; i++)); do
    (while :; do :; done) &
    load_pids+=("$!")
  done
  (($1 == 0)) || echo "running the tests beside $1 busy processes"
}

load_stop() {
  local pid
  for pid in "${load_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  load_pids=()
}
