#!/usr/bin/env bash
# Installs the built programs with scripts/install.sh into a fresh prefix and
# runs them from there as a new user would: `quelt` is there (with
# `quelt-host` as its second name), and every command its messages tell the
# user to type names an installed program and a subcommand it has.
#   install_script_test.sh <build folder> <repository root>
set -euo pipefail
build="$1"
root="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -m 700 "$tmp/home" "$tmp/config" "$tmp/runtime"
user_env=(env HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_STATE_HOME="$tmp/home/.local/state"
  XDG_DATA_HOME="$tmp/home/.local/share" XDG_RUNTIME_DIR="$tmp/runtime" QUELT_CONFIG_DIR="$tmp/config"
  PATH="$tmp/prefix/bin:$PATH")

"${user_env[@]}" "$root/scripts/install.sh" "$build" "$tmp/prefix" >"$tmp/install.out" 2>&1 ||
  fail "install.sh failed: $(cat "$tmp/install.out")"
bin="$tmp/prefix/bin"
[[ -x "$bin/quelt" && ! -L "$bin/quelt" ]] || fail "no quelt program in $bin: $(ls -l "$bin")"
[[ -x "$bin/queltw" ]] || fail "no queltw in $bin"
[[ -L "$bin/quelt-host" && "$(readlink "$bin/quelt-host")" == quelt ]] || fail "quelt-host is not a link to quelt"
grep -q "quelt" "$tmp/install.out" || fail "install.sh does not say what it installed"

# Runs an installed command as the user would type it; its output in $out, its exit status in $code.
run() {
  set +e
  out=$("${user_env[@]}" timeout 60 "$@" 2>&1)
  code=$?
  set -e
}

run quelt --version
[[ $code == 0 && "$out" == "quelt "[0-9]* ]] || fail "quelt --version: exit $code: $out"
run quelt-host --version
[[ $code == 0 ]] || fail "quelt-host --version: exit $code: $out"
run quelt setup --help
[[ $code == 0 && "$out" == *"Usage: quelt setup"* ]] || fail "quelt setup --help: exit $code: $out"
run quelt status
[[ $code == 3 ]] || fail "quelt status without a host: exit $code (not 3): $out"
status_text=$out
[[ "$status_text" == *"quelt setup"* ]] || fail "the installed status does not say to run setup: $status_text"
run quelt viewers
[[ $code == 1 ]] || fail "quelt viewers without a host: exit $code (not 1): $out"
viewers_text=$out
run quelt mcp --help
mcp_text=$out
[[ "$mcp_text" == *"claude mcp add quelt -- quelt mcp"* ]] || fail "no MCP registration text: $mcp_text"
run quelt --help
help_text=$out
run quelt setup --help
setup_text=$out

# Every `quelt WORD…` a text tells the user to type: the installed program
# knows WORD (its help answers); the other programs named are installed too.
checked=0
check_commands() {
  local what="$1" text="$2" cmd sub
  while IFS= read -r cmd; do
    read -r _ sub _ <<<"$cmd"
    run quelt "$sub" --help
    [[ $code == 0 ]] || fail "$what tells to run \`$cmd\`, but \`quelt $sub --help\` exits $code: $out"
    checked=$((checked + 1))
  done < <(grep -oE '(^|[ `(:])quelt [a-z][a-z-]*' <<<"$text" | sed -E 's/^[ `(:]//' | sort -u)
  for cmd in $(grep -oE '\bquelt(-host|w)\b' <<<"$text" | sort -u); do
    [[ -x "$bin/$cmd" ]] || fail "$what names $cmd, which is not installed"
  done
}
check_commands "quelt status" "$status_text"
check_commands "quelt viewers" "$viewers_text"
check_commands "quelt mcp --help" "$mcp_text"
check_commands "quelt --help" "$help_text"
check_commands "quelt setup --help" "$setup_text"
((checked >= 3)) || fail "only $checked commands found in the texts"

# From the build folder of a checkout the hint is the checkout's own script.
run "$build/src/quelt" status
[[ $code == 3 ]] || fail "the built quelt status: exit $code: $out"
script=$(sed -n 's/.*Start it with `\([^`]*\)`.*/\1/p' <<<"$out")
[[ -n "$script" && -x "$script" && "$script" == */scripts/run.sh ]] || fail "the built status gives no script: $out"
[[ "$script" -ef "$root/scripts/run.sh" ]] || fail "the built status names $script, not this checkout's run.sh"
run "$build/src/quelt-host" status
[[ $code == 3 ]] || fail "the build's quelt-host link: exit $code: $out"

# Installed, it stands alone: the checkout hidden under an empty read-only
# folder, a fresh home with no XDG folders, a long configuration folder and
# no runtime folder. It starts, logs in the home, answers `viewers`, and
# `uninstall --everything` leaves nothing of it in the prefix.
alone_home="$tmp/alone-home"
alone_config="$tmp/a-configuration-folder-whose-socket-path-would-not-fit"
stubs="$tmp/stubs"
mkdir -m 700 "$alone_home" "$stubs"
# The machine's own service manager and firewall stay out of it.
for tool in systemctl firewall-cmd pkexec; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\nexit 1\n' "$tool" "$tmp" >"$stubs/$tool"
  chmod +x "$stubs/$tool"
done
read -r alone_http alone_wt < <(python3 - <<'PY'
import socket
t = socket.socket(); t.bind(("127.0.0.1", 0))
u = socket.socket(type=socket.SOCK_DGRAM); u.bind(("127.0.0.1", 0))
print(t.getsockname()[1], u.getsockname()[1])
PY
)
# The steps, run in one mount namespace where the checkout is an empty
# read-only folder and the sockets' folder of a configuration folder this
# long (/tmp/quelt-<uid>) is one of this test's.
cat >"$tmp/alone.sh" <<'SH'
set -u
root="$1" tmp="$2" http="$3" wt="$4"
mount -t tmpfs -o ro,size=64k none "$root" || exit 90
mkdir -m 700 "$tmp/sockets"
mount --bind "$tmp/sockets" "/tmp/quelt-$(id -u)" || exit 91
[ ! -e "$root/README.md" ] || exit 92
quelt --test --bind 127.0.0.1 --http-port "$http" --wt-port "$wt" >"$tmp/alone.out" 2>&1 &
pid=$!
i=0
until curl -sf --max-time 2 "http://127.0.0.1:$http/config.json" >/dev/null 2>&1; do
  i=$((i + 1))
  [ $i -lt 600 ] && kill -0 $pid 2>/dev/null || { kill $pid 2>/dev/null; exit 93; }
  sleep 0.1
done
cp "$HOME/.local/state/quelt/logs/host.log" "$tmp/alone.log" 2>/dev/null
timeout 60 quelt viewers >"$tmp/viewers.out" 2>&1
echo $? >"$tmp/viewers.code"
kill -TERM $pid
wait $pid
timeout 60 quelt uninstall --everything >"$tmp/uninstall.out" 2>&1
echo $? >"$tmp/uninstall.code"
SH
socket_dir="/tmp/quelt-$(id -u)"
made_socket_dir=0
[[ -e "$socket_dir" ]] || { mkdir -m 700 "$socket_dir"; made_socket_dir=1; }
set +e
env -i PATH="$stubs:$bin:/usr/bin:/bin" HOME="$alone_home" QUELT_CONFIG_DIR="$alone_config" \
  QUELT_SYSTEMD_DIR="$tmp/alone-etc/systemd" QUELT_SERVICE_DIR="$tmp/alone-opt" \
  QUELT_MACHINE_DIR="$tmp/alone-etc/quelt" QUELT_MACHINE_LOG_DIR="$tmp/alone-var/log" \
  QUELT_SIGNIN_DIR="$tmp/alone-var/signin" ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
  unshare --mount --propagation private sh "$tmp/alone.sh" "$root" "$tmp" "$alone_http" "$alone_wt"
code=$?
set -e
((made_socket_dir)) && rmdir "$socket_dir" 2>/dev/null
case $code in
  0) ;;
  90 | 91) fail "no mount namespace to hide the checkout in (exit $code)" ;;
  92) fail "the checkout is still readable in the namespace" ;;
  93) fail "the installed host didn't answer with its checkout hidden: $(cat "$tmp/alone.out")" ;;
  *) fail "the installed steps ended with $code: $(cat "$tmp/alone.out")" ;;
esac
[[ -s "$tmp/alone.log" ]] ||
  fail "the installed host doesn't log in ~/.local/state/quelt/logs/host.log: $(cat "$tmp/alone.out")"
[[ ! -e "$alone_home/.local/state/quelt" ]] || fail "uninstall --everything left the logs"
[[ "$(cat "$tmp/viewers.code")" == 0 ]] ||
  fail "quelt viewers beside the installed host (config ${#alone_config} bytes): $(cat "$tmp/viewers.out")"
[[ "$(cat "$tmp/uninstall.code")" == 0 ]] || fail "quelt uninstall --everything: $(cat "$tmp/uninstall.out")"
left=$(find "$tmp/prefix" -mindepth 1 ! -type d)
[[ -z "$left" ]] || fail "uninstall --everything left files in the prefix: $left"
[[ ! -e "$tmp/prefix/lib/quelt" && ! -e "$tmp/prefix/share/quelt" ]] || fail "the program's folders stay"
[[ -e "$alone_config/token" ]] || fail "uninstall --everything removed the settings"
grep -q "settings stay in $alone_config" "$tmp/uninstall.out" || fail "uninstall doesn't say what it kept: $(cat "$tmp/uninstall.out")"

# What a command run as cron, env -i or a system unit would see: the
# machine's own services stubbed out, the test's machine folders.
plain_env=(env -i PATH="$stubs:/usr/bin:/bin" QUELT_SYSTEMD_DIR="$tmp/plain-etc/systemd"
  QUELT_SERVICE_DIR="$tmp/plain-opt" QUELT_MACHINE_DIR="$tmp/plain-etc/quelt"
  QUELT_MACHINE_LOG_DIR="$tmp/plain-var/log" QUELT_SIGNIN_DIR="$tmp/plain-var/signin"
  ASAN_OPTIONS="${ASAN_OPTIONS:-}")

# Every ELF file the install puts down is stripped (the sanitizer build keeps
# its symbols unless asked, as here).
QUELT_INSTALL_STRIP=1 "${user_env[@]}" "$root/scripts/install.sh" "$build" "$tmp/prefix-stripped" \
  >"$tmp/install-stripped.out" 2>&1 || fail "install.sh failed: $(cat "$tmp/install-stripped.out")"
elves=0
while IFS= read -r -d '' f; do
  [[ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' ')" == 7f454c46 ]] || continue
  elves=$((elves + 1))
  sections=$(readelf -SW "$f")
  ! grep -qE '\.(symtab|debug_[a-z]+)\b' <<<"$sections" || fail "${f#"$tmp/prefix-stripped/"} is installed unstripped"
done < <(find "$tmp/prefix-stripped" -type f -print0)
((elves >= 5)) || fail "only $elves ELF files in the install"
echo "install.sh: $elves programs and libraries, all stripped; the prefix holds $(du -sh "$tmp/prefix-stripped" | cut -f1)"

# Without a home, or with a relative one, `uninstall --everything` run from a
# folder that holds what looks like Quelt's removes the prefix's files and
# nothing of that folder, and says what it left.
for home_case in unset dot; do
  prefix="$tmp/prefix-$home_case" work="$tmp/work-$home_case"
  if [[ $home_case == unset ]]; then
    cp -a "$tmp/prefix-stripped" "$prefix"
  else
    "${user_env[@]}" "$root/scripts/install.sh" "$build" "$prefix" >/dev/null 2>&1 || fail "install.sh into $prefix"
  fi
  mkdir -p "$work/quelt/keep" "$work/quelt/logs" "$work/.local/share/applications"
  echo canary >"$work/quelt/keep/canary.txt"
  echo entry >"$work/.local/share/applications/quelt.desktop"
  home_arg=()
  [[ $home_case == dot ]] && home_arg=(HOME=.)
  set +e
  out=$(cd "$work" && "${plain_env[@]}" "${home_arg[@]}" timeout 60 "$prefix/bin/quelt" uninstall --everything 2>&1)
  code=$?
  set -e
  [[ $code == 0 ]] || fail "uninstall --everything with HOME $home_case: exit $code: $out"
  [[ -f "$work/quelt/keep/canary.txt" && -d "$work/quelt/logs" ]] ||
    fail "uninstall --everything with HOME $home_case removed ./quelt of the folder it ran in: $out"
  [[ -f "$work/.local/share/applications/quelt.desktop" ]] ||
    fail "uninstall --everything with HOME $home_case removed ./.local/share/applications/quelt.desktop: $out"
  left=$(find "$prefix" -mindepth 1 ! -type d)
  [[ -z "$left" ]] || fail "uninstall --everything with HOME $home_case left files in the prefix: $left"
  [[ "$out" == *"HOME isn't an absolute path, so only the program's own files were removed."* ]] ||
    fail "uninstall --everything with HOME $home_case doesn't say what it left: $out"
done

# A host of the install started by hand: `uninstall --everything` stops it
# before it says Quelt is removed.
prefix="$tmp/prefix-running" run_home="$tmp/run-home" run_config="$tmp/run-config" run_runtime="$tmp/run-runtime"
mkdir -m 700 "$run_home" "$run_runtime"
"${user_env[@]}" "$root/scripts/install.sh" "$build" "$prefix" >/dev/null 2>&1 || fail "install.sh into $prefix"
read -r run_http run_wt < <(python3 - <<'PY'
import socket
t = socket.socket(); t.bind(("127.0.0.1", 0))
u = socket.socket(type=socket.SOCK_DGRAM); u.bind(("127.0.0.1", 0))
print(t.getsockname()[1], u.getsockname()[1])
PY
)
run_env=("${plain_env[@]}" HOME="$run_home" XDG_RUNTIME_DIR="$run_runtime" QUELT_CONFIG_DIR="$run_config")
"${run_env[@]}" "$prefix/bin/quelt" --test --bind 127.0.0.1 --http-port "$run_http" --wt-port "$run_wt" \
  >"$tmp/running.out" 2>&1 &
host_pid=$!
for _ in $(seq 600); do
  curl -sf --max-time 2 "http://127.0.0.1:$run_http/config.json" >/dev/null 2>&1 && break
  kill -0 $host_pid 2>/dev/null || fail "the installed host ended: $(cat "$tmp/running.out")"
  sleep 0.1
done
for _ in $(seq 100); do [[ -s "$run_config/status.json" ]] && break; sleep 0.1; done
set +e
out=$("${run_env[@]}" timeout 90 "$prefix/bin/quelt" uninstall --everything 2>&1)
code=$?
set -e
if kill -0 $host_pid 2>/dev/null; then
  kill -9 $host_pid 2>/dev/null
  fail "uninstall --everything left the host running (exit $code): $out"
fi
wait $host_pid 2>/dev/null || true
[[ $code == 0 && "$out" == *"Quelt is removed."* ]] || fail "uninstall --everything beside a host: exit $code: $out"
left=$(find "$prefix" -mindepth 1 ! -type d)
[[ -z "$left" ]] || fail "uninstall --everything beside a host left files in the prefix: $left"
echo "install.sh: quelt installed; $checked printed commands run; installed, it ran alone and went"
