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
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev libnghttp3-dev
  libopenh264-dev libopus-dev libpng-dev zlib1g-dev libicu-dev
  # the X desktop: capture, damage, cursor, monitors; Xvfb and xrandr for its tests
  libxcb1-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-xfixes0-dev libxcb-randr0-dev libxcb-xtest0-dev xvfb x11-xserver-utils xclip
  libsystemd-dev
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
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
