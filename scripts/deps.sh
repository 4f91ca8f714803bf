#!/usr/bin/env bash
# Installs the Debian packages that are missing, quietly. Used by run.sh and test.sh.
#   scripts/deps.sh build   what building needs
#   scripts/deps.sh test    that, plus the test peers, trackers, proxies and tools
set -euo pipefail

build_pkgs=(g++ cmake ninja-build mold pkg-config libcrypto++-dev libpugixml-dev
  desktop-file-utils xdg-utils
  libcurl4-openssl-dev libminiupnpc-dev libglib2.0-dev libsecret-1-dev
  libgtk-3-dev libwxgtk3.2-dev libwxgtk-webview3.2-dev)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-tidy
  python3 python3-libtorrent opentracker aria2 transmission-cli mktorrent
  eatmydata dante-server tinyproxy dbus-daemon python3-dbus python3-gi
  xvfb python3-xlib xdotool imagemagick fonts-wqy-microhei
  openbox x11-utils adwaita-icon-theme)

want=("${build_pkgs[@]}")
if [ "${1:-build}" = test ]; then want+=("${test_pkgs[@]}"); fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
# A fresh machine's package lists may be empty or old.
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
