#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need. Idempotent, no prompts.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev clang-format clang-tidy
  libssl-dev libsqlite3-dev libcurl4-openssl-dev libldap-dev libsystemd-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # the desktop programs (Qt 6 Widgets) and their window tests
  qt6-base-dev libqt6test6 qt6-qpa-plugins fonts-dejavu-core
  xvfb xauth trayer xdotool x11-utils imagemagick xclip
  # real peers used by the tests
  openssl tinyproxy slapd ldap-utils socat faketime python3 passwd util-linux procps
  # the packages: built with dpkg-deb (dpkg-dev for their dependencies), checked by lintian
  dpkg-dev lintian
  # the benchmarks' anchors and plot (bench/side_by_side.py)
  dirmngr gpgsm gnuplot-nox
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
# The packaged daemons must not run on their own: tests start private instances.
for svc in tinyproxy slapd; do
  $SUDO systemctl disable --now "$svc" >/dev/null 2>&1 || true
  $SUDO pkill -x "$svc" >/dev/null 2>&1 || true
done
echo "install-deps: installed ${missing[*]}"
