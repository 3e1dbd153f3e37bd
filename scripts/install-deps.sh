#!/usr/bin/env bash
# Installs what building and testing quelt-host needs on Debian 12.
# Idempotent: when every package is present it only asks dpkg and returns.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev lld llvm clang-format
  # test and bench
  libgtest-dev libgmock-dev libbenchmark-dev curl openssl wrk nginx
  # libraries
  libspdlog-dev libfmt-dev nlohmann-json3-dev libcli11-dev
  libboost1.81-dev libssl-dev
  # the public roots the rendezvous link checks the service against
  ca-certificates
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev libnghttp3-dev
  libopenh264-dev libopus-dev libpng-dev zlib1g-dev libicu-dev
  # the X desktop: capture, damage, cursor, monitors; Xvfb and xrandr for its tests
  libxcb1-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-xfixes0-dev libxcb-randr0-dev libxcb-xtest0-dev libxcb-screensaver0-dev xvfb xauth x11-xserver-utils xclip
  libsystemd-dev
  # local input (XInput 2) and the app in front (X-Resource); xinput for their tests
  libxcb-xinput-dev libxcb-res0-dev xinput
  # this computer's game controllers (evdev); a nested X server for the capture tests
  libevdev-dev xserver-xephyr
  # tests of the accessibility reader and of media players: the accessibility bus, GTK 3
  # through Python and for the agents' test form, mpv with its MPRIS plugin, playerctl, private D-Bus mocks
  at-spi2-core libatk-adaptor libgtk-3-dev gir1.2-gtk-3.0 python3-gi python3-dbus python3-dbusmock mpv mpv-mpris playerctl
  # logind and UPower stand-ins on private buses for the power tests
  dbus
  # sound: the PulseAudio client library; the server and its tools for the sound tests
  libpulse-dev pulseaudio pulseaudio-utils
  # real peers for end-to-end tests
  chromium ffmpeg nodejs
  # the ask-before-connect dialog, and the keys its test presses
  zenity xdotool
  unzip zip
  # a VT100 screen for the terminal's tests
  libvterm-dev
  # WebRTC: ICE, SRTP and SCTP under our own stack; coturn as STUN/TURN in its tests
  libnice-dev libsrtp2-dev libusrsctp-dev coturn
  # the viewer's secrets at rest (Secret Service) and its user check (polkit);
  # private buses, a keyring daemon and a mocked polkit for their tests
  libsecret-1-dev libsecret-tools gnome-keyring polkitd dbus-daemon python3-dbusmock
  # QR codes of links for the terminal and the admin page; their tests draw
  # the SVG with rsvg-convert and read it back with zbarimg
  libqrencode-dev zbar-tools librsvg2-bin
  # the firewall rule's test runs the daemon in network namespaces of its own
  firewalld
  # nearby computers over mDNS: the client library; the daemon and its tools
  # for the tests, which run them in network namespaces of their own
  libavahi-client-dev avahi-daemon avahi-utils
  # network namespaces of the tests' own (veth and tun links)
  iproute2
  # directory sign-in: the LDAP client library; a directory server and its tools for its tests
  libldap-dev slapd ldap-utils
  # the desktop app: widgets, SVG icons, the X platform (and offscreen for tests), its fonts
  qt6-base-dev qt6-svg-dev qt6-qpa-plugins fonts-dejavu-core
  # the support console's test types into it as a person would; signatures of its install scripts
  tmux openssl
  # the background service's tests: a private systemd user manager, in a mount namespace of its own
  systemd util-linux
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# The viewer's passkey confirmation asks polkit for this action of ours.
install_polkit_action() {
  local src dest
  src="$(cd "$(dirname "$0")/.." && pwd)/data/polkit/org.quelt.viewer.policy"
  dest=/usr/share/polkit-1/actions/org.quelt.viewer.policy
  [[ -d ${dest%/*} ]] || return 0
  cmp -s "$src" "$dest" && return 0
  $SUDO install -m 0644 "$src" "$dest"
}

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

# The npm peers of the tests: one locked list in tests/, installed again only
# when the lock changed since the last install.
install_test_peers() {
  local dir
  dir="$(cd "$(dirname "$0")/.." && pwd)/tests"
  [[ -f $dir/package-lock.json ]] || return 0
  if ! command -v npm >/dev/null; then
    $SUDO apt-get install -y -qq --no-install-recommends npm >&2
  fi
  cmp -s "$dir/package-lock.json" "$dir/node_modules/.quelt-lock" && return 0
  (cd "$dir" && npm ci --no-audit --no-fund >&2)
  cp "$dir/package-lock.json" "$dir/node_modules/.quelt-lock"
}

if ((${#missing[@]} == 0)); then
  install_polkit_action
  install_test_peers
  exit 0
fi

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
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
  $SUDO apt-get install -y -qq --no-install-recommends "${others[@]}" >&2
fi
if ((${#held[@]} > 0)); then
  policy=/usr/sbin/policy-rc.d
  made_policy=0
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 0755 "$policy"
    made_policy=1
  fi
  $SUDO apt-get install -y -qq --no-install-recommends "${held[@]}" >&2 || status=$?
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
# Tests start directory servers of their own: one newly installed here stays
# off (a directory server this computer already ran is left as it was).
if [[ " ${missing[*]} " == *" slapd "* ]] && command -v systemctl >/dev/null &&
  systemctl is-enabled slapd >/dev/null 2>&1; then
  $SUDO systemctl disable --now slapd >&2 || true
fi
