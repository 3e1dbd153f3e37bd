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
echo "install.sh: quelt installed; $checked printed commands run"
