#!/usr/bin/env bash
# scripts/install-deps.sh against stand-ins for dpkg, apt-get and npm: what
# running needs ("run", as scripts/run.sh asks) installs no npm test peers;
# the tests' need does; each step that installs says what and why in one line.
set -euo pipefail
root="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
repo="$work/repo"
mkdir -p "$repo/scripts" "$repo/tests" "$repo/data/polkit" "$work/bin"
cp "$root/scripts/install-deps.sh" "$repo/scripts/"
cp "$root/tests/package-lock.json" "$repo/tests/"
cp "$root/data/polkit/org.quelt.viewer.policy" "$repo/data/polkit/"
fail() { echo "FAIL: $*" >&2; echo "--- it printed:" >&2; cat "$work/out" >&2; exit 1; }

# dpkg says a package is installed unless it is listed in $work/missing.
cat >"$work/bin/dpkg-query" <<EOF
#!/bin/sh
for p; do :; done
grep -qx "\$p" "$work/missing" 2>/dev/null && exit 1
printf 'install ok installed'
EOF
for tool in apt-get npm sudo systemctl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$work" >"$work/bin/$tool"
done
# npm ci makes the folder, as the real one does.
printf 'mkdir -p node_modules\n' >>"$work/bin/npm"
chmod +x "$work/bin/"*
# The polkit action this computer may hold stays as it is.
policy=/usr/share/polkit-1/actions/org.quelt.viewer.policy
if [[ -d ${policy%/*} ]] && ! cmp -s "$repo/data/polkit/org.quelt.viewer.policy" "$policy"; then
  echo "install-deps: this computer's polkit action differs; not run here" >&2
  exit 0
fi
deps() { PATH="$work/bin:$PATH" "$repo/scripts/install-deps.sh" "$@" >"$work/out" 2>&1; }

# The desktop app's icon set, which running needs, lands in build/deps alone.
: >"$work/calls"
deps run || fail "run without the icon set"
grep -q "^npm install .*lucide-static@" "$work/calls" || fail "run did not fetch the app's icons: $(cat "$work/calls")"
[[ -d "$repo/build/deps/node_modules" && ! -e "$repo/tests/node_modules" ]] || fail "the icons went elsewhere"
mkdir -p "$repo/build/deps/node_modules/lucide-static"
: >"$repo/build/deps/node_modules/lucide-static/package.json"

# Everything present: running's need installs nothing, asks no one, says nothing.
: >"$work/calls"
deps run || fail "run with everything present"
[[ ! -s "$work/calls" && ! -s "$work/out" ]] || fail "run with everything present called: $(cat "$work/calls")"
[[ ! -e "$repo/tests/node_modules" ]] || fail "run made tests/node_modules"

# Missing packages of both needs: running's need installs only its own.
printf 'cmake\nlibgtest-dev\nchromium\n' >"$work/missing"
deps run || fail "run with packages missing"
grep -q "apt-get install .* cmake" "$work/calls" || fail "run did not install cmake: $(cat "$work/calls")"
grep -qE "libgtest-dev|chromium|npm ci" "$work/calls" && fail "run installed a test peer: $(cat "$work/calls")"
[[ ! -e "$repo/tests/node_modules" ]] || fail "run made tests/node_modules"
[[ $(wc -l <"$work/out") -eq 1 ]] || fail "run printed more than its one step"
grep -qx "installing cmake: the compilers and build tools" "$work/out" || fail "the step's line does not say what and why"

# The tests' need installs them all, each step on its own line, then the npm peers.
: >"$work/calls"
deps test || fail "test with packages missing"
for p in cmake libgtest-dev chromium; do
  grep -q "apt-get install .* $p" "$work/calls" || fail "test did not install $p"
done
grep -q "^npm ci" "$work/calls" || fail "test did not install the npm peers: $(cat "$work/calls")"
[[ -d "$repo/tests/node_modules" ]] || fail "no tests/node_modules after the tests' need"
[[ $(grep -c "^installing " "$work/out") -eq 4 ]] || fail "not one line for each of the four steps"
while IFS= read -r line; do
  [[ "$line" == "installing "*": "* ]] || fail "a line that is no step's: $line"
done <"$work/out"
grep -q "^installing the npm peers of tests/package-lock.json" "$work/out" || fail "the npm step does not say so"
echo "install-deps: run installs no test peers; every step says what and why"
