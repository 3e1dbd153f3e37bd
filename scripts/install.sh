#!/usr/bin/env bash
# Installs the built host and its background supervisor side by side into a
# per-user prefix (default ~/.local), then `quelt setup` or the app turns the
# launcher on. `quelt-host` is a second name of `quelt` for older scripts.
#   Usage: install.sh [build-folder] [prefix]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
prefix="${2:-$HOME/.local}"
cmake --install "$build" --prefix "$prefix"
echo "installed into $prefix/bin: quelt (also as quelt-host), queltw; the desktop app into $prefix/lib/quelt"
