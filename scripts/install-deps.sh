#!/usr/bin/env bash
# Installs what building and running quelt needs on Debian 12 and, for the
# tests and benchmarks, what they need besides:
#   scripts/install-deps.sh [run|test]   (default test; run is what scripts/run.sh needs)
# Each step that installs anything says in one line what and why.
# Idempotent: when every package is present it only asks dpkg and returns.
set -euo pipefail
need="${1:-test}"
case "$need" in
  run | test) ;;
  *) echo "install-deps.sh: unknown need '$need' (run or test)" >&2; exit 2 ;;
esac

# Steps as "need|why|packages": every need installs the "run" steps.
STEPS=(
  "run|the compilers and build tools|build-essential g++ cmake ninja-build ccache pkg-config git"
  "run|the libraries the program is built on (logging, JSON, the command line, Asio, TLS, the HTTP client)|libspdlog-dev libfmt-dev nlohmann-json3-dev libcli11-dev libboost1.81-dev libssl-dev libcurl4-openssl-dev"
  "run|WebTransport (QUIC, HTTP/3), the video, sound and picture codecs (thumbnails: PNG, JPEG, the desktop's loaders, WebP)|libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev libnghttp3-dev libopenh264-dev libopus-dev libpng-dev libjpeg62-turbo-dev zlib1g-dev libicu-dev libgdk-pixbuf-2.0-dev libwebp-dev"
  "run|the X desktop: capture, damage, cursor, monitors, local input, the app in front|libxcb1-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-xfixes0-dev libxcb-randr0-dev libxcb-xtest0-dev libxcb-screensaver0-dev libxcb-xinput-dev libxcb-res0-dev libsystemd-dev"
  "run|game controllers, sound (PulseAudio client), the terminal's screen|libevdev-dev libpulse-dev libvterm-dev"
  "run|WebRTC (ICE, SRTP, SCTP) for remote access|libnice-dev libsrtp2-dev libusrsctp-dev"
  "run|the viewer's secrets (Secret Service), QR codes of links, nearby computers (mDNS), directory sign-in (LDAP)|libsecret-1-dev libqrencode-dev libavahi-client-dev libldap-dev"
  "run|what the host runs: curl and the public roots (feedback, the rendezvous link), openssl, the clipboard (xclip), the ask-before-connect dialog (zenity), xset (run.sh asks whether a display answers), unzip (updates)|ca-certificates curl openssl xclip zenity x11-xserver-utils unzip"
  "run|the administrator's steps of quelt setup (the firewall rule, the sign-in screen's service) ask through polkit|pkexec polkitd"
  "run|the desktop app: Qt widgets and SVG, the X platform (offscreen too), its fonts|qt6-base-dev qt6-svg-dev qt6-qpa-plugins fonts-dejavu-core"
  "test|clang with its sanitizers and libFuzzer, lld, clang-format (the test build and its checks)|clang libclang-rt-14-dev lld llvm clang-format"
  "test|GoogleTest, Google Benchmark and the web load tools (wrk against nginx as a reference)|libgtest-dev libgmock-dev libbenchmark-dev wrk nginx"
  "test|X servers of the tests' own (Xvfb, a nested Xephyr), a window manager (Openbox) and their tools|xvfb xauth xinput xserver-xephyr xdotool openbox"
  "test|the accessibility bus, GTK 3 for the agents' test form, media players with MPRIS, D-Bus mocks|at-spi2-core libatk-adaptor libgtk-3-dev gir1.2-gtk-3.0 python3-gi python3-dbus python3-dbusmock mpv mpv-mpris playerctl dbus dbus-daemon"
  "test|a sound server of the tests' own and its tools|pulseaudio pulseaudio-utils"
  "test|real peers of the end-to-end tests: Chromium, ffmpeg, Node.js, a STUN/TURN server|chromium ffmpeg nodejs coturn zip"
  "test|a keyring daemon and the secret tool for the viewer's secrets|libsecret-tools gnome-keyring"
  "test|QR code reading (rsvg-convert, zbarimg) for the links' tests|zbar-tools librsvg2-bin"
  "test|the desktop's checker of the menu entry that app --install writes|desktop-file-utils"
  "test|daemons the tests run in namespaces of their own (firewalld, avahi, a directory server) and their tools|firewalld avahi-daemon avahi-utils iproute2 slapd ldap-utils"
  "test|the support console's and the background service's tests (tmux, a private systemd user manager)|tmux systemd util-linux"
)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# The missing packages of each step this need takes, and one line of why a step installs.
missing=()
reasons=()
for step in "${STEPS[@]}"; do
  IFS='|' read -r step_need why packages <<<"$step"
  [[ $step_need == run || $need == test ]] || continue
  step_missing=()
  for p in $packages; do
    installed "$p" || step_missing+=("$p")
  done
  ((${#step_missing[@]} == 0)) && continue
  missing+=("${step_missing[@]}")
  reasons+=("installing ${step_missing[*]}: $why")
done

# The viewer's passkey confirmation asks polkit for this action of ours.
install_polkit_action() {
  local src dest
  src="$(cd "$(dirname "$0")/.." && pwd)/data/polkit/org.quelt.viewer.policy"
  dest=/usr/share/polkit-1/actions/org.quelt.viewer.policy
  [[ -d ${dest%/*} ]] || return 0
  cmp -s "$src" "$dest" && return 0
  echo "installing $dest: the viewer's passkey confirmation asks polkit for this action" >&2
  $SUDO install -m 0644 "$src" "$dest"
}

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

# Runs an installer with its output kept aside: shown only when it fails.
quietly() {
  local log status=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  ((status == 0)) || cat "$log" >&2
  rm -f "$log"
  return "$status"
}

# The npm peers of the tests: one locked list in tests/, installed again only
# when the lock changed since the last install.
install_test_peers() {
  local dir
  [[ $need == test ]] || return 0
  dir="$(cd "$(dirname "$0")/.." && pwd)/tests"
  [[ -f $dir/package-lock.json ]] || return 0
  if ! command -v npm >/dev/null; then
    echo "installing npm: it installs the tests' npm peers" >&2
    quietly $SUDO apt-get install -y -qq --no-install-recommends npm
  fi
  cmp -s "$dir/package-lock.json" "$dir/node_modules/.quelt-lock" && return 0
  echo "installing the npm peers of tests/package-lock.json into tests/node_modules: the end-to-end tests drive the host with them" >&2
  (cd "$dir" && quietly npm ci --no-audit --no-fund)
  cp "$dir/package-lock.json" "$dir/node_modules/.quelt-lock"
}

# The desktop app's icons: lucide-static at the version tests/package-lock.json
# pins. The tests' peers bring it; otherwise it goes into build/deps alone.
install_app_icons() {
  local root dir version
  root="$(cd "$(dirname "$0")/.." && pwd)"
  dir="$root/build/deps"
  [[ -f $root/tests/node_modules/lucide-static/package.json || -f $dir/node_modules/lucide-static/package.json ]] &&
    return 0
  version=$(grep -A2 '"node_modules/lucide-static"' "$root/tests/package-lock.json" |
    sed -n 's/.*"version": "\(.*\)".*/\1/p' | head -1)
  [[ -n $version ]] || return 0
  if ! command -v npm >/dev/null; then
    echo "installing npm: it fetches the desktop app's icons" >&2
    quietly $SUDO apt-get install -y -qq --no-install-recommends npm
  fi
  echo "installing lucide-static $version into build/deps: the desktop app's icons" >&2
  mkdir -p "$dir"
  (cd "$dir" && quietly npm install --no-audit --no-fund --no-save --no-package-lock "lucide-static@$version")
}

if ((${#missing[@]} == 0)); then
  install_polkit_action
  install_test_peers
  install_app_icons
  exit 0
fi

printf '%s\n' "${reasons[@]}" >&2
export DEBIAN_FRONTEND=noninteractive
quietly $SUDO apt-get update -qq
# Daemons the tests run in namespaces of their own: one newly installed here
# would start on this computer's own network and at every boot, so it is
# installed without starting and left off (avahi-utils pulls the avahi daemon in).
HELD=(firewalld avahi-daemon avahi-utils)
others=()
held=()
for p in "${missing[@]}"; do
  if [[ " ${HELD[*]} " == *" $p "* ]]; then held+=("$p"); else others+=("$p"); fi
done
if ((${#others[@]} > 0)); then
  quietly $SUDO apt-get install -y -qq --no-install-recommends "${others[@]}"
fi
if ((${#held[@]} > 0)); then
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 0755 "$policy"
    made_policy=1
  fi
  quietly $SUDO apt-get install -y -qq --no-install-recommends "${held[@]}" || status=$?
  ((made_policy)) && $SUDO rm -f "$policy"
  if [[ -d /run/systemd/system ]]; then
    units=()
    if [[ " ${held[*]} " == *" firewalld "* ]]; then units+=(firewalld.service); fi
    if [[ " ${held[*]} " == *" avahi-"* ]]; then units+=(avahi-daemon.socket avahi-daemon.service); fi
    for unit in "${units[@]}"; do
      $SUDO systemctl disable --now "$unit" >/dev/null 2>&1 || true
    done
  fi
  [[ ${status:-0} -eq 0 ]] || exit "$status"
fi
install_polkit_action
install_test_peers
install_app_icons
# Tests start directory servers of their own: one newly installed here stays
# off (a directory server this computer already ran is left as it was).
if [[ " ${missing[*]} " == *" slapd "* ]] && command -v systemctl >/dev/null &&
  systemctl is-enabled slapd >/dev/null 2>&1; then
  $SUDO systemctl disable --now slapd >&2 || true
fi
