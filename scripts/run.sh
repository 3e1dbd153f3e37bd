#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" release
exec "$root/build/src/quelt-host" --version
