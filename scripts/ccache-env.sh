# Sourced by the build scripts: one compile cache that a second clone of the
# repository, in any folder, reuses. Paths below the checkout are hashed
# relative to it, and the build folder's own path is left out of the hash.
ccache_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ccache_root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
# Room for the sanitizer and release builds together.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"

ccache_report() {
  command -v ccache >/dev/null || return 0
  echo
  echo "compile cache (ccache -s):"
  ccache -s 2>/dev/null | sed 's/^/  /' || true
}
