# Sourced by the scripts: makes sure the build tools are there. Installs a
# missing Debian package through apt-get when run as root (or with sudo),
# otherwise says exactly what to install and stops.

# Debian package that provides each command or file we need.
tarnwick_need() {  # tarnwick_need <package> <test command...>
  local pkg=$1; shift
  if ! "$@" >/dev/null 2>&1; then TARNWICK_MISSING="$TARNWICK_MISSING $pkg"; fi
}

tarnwick_install_missing() {
  [ -z "${TARNWICK_MISSING:-}" ] && return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then sudo="sudo"; else
      echo "Missing build dependencies. Install them with:" >&2
      echo "  sudo apt-get install -y$TARNWICK_MISSING" >&2
      exit 1
    fi
  fi
  echo "Installing:$TARNWICK_MISSING" >&2
  # Other installs may hold the package lock for a while: wait for it.
  local lock="-o DPkg::Lock::Timeout=600"
  # shellcheck disable=SC2086
  $sudo apt-get $lock update -qq >/dev/null 2>&1 || true
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get $lock install -y -qq $TARNWICK_MISSING >/dev/null || {
    echo "apt-get could not install:$TARNWICK_MISSING" >&2; exit 1; }
  TARNWICK_MISSING=""
}

tarnwick_build_deps() {
  TARNWICK_MISSING=""
  tarnwick_need cmake command -v cmake
  tarnwick_need ninja-build command -v ninja
  tarnwick_need g++ command -v g++
  tarnwick_need libgtest-dev test -e /usr/include/gtest/gtest.h
  tarnwick_install_missing
}
