#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Lexifold
# needs. Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qtbase5-dev qt5-image-formats-plugins libqt5sql5-sqlite libqt5charts5-dev
  libcurl4-openssl-dev libuchardet-dev liblua5.4-dev libxlsxwriter-dev zlib1g-dev
  fonts-wqy-microhei
  xvfb xauth x11-apps imagemagick
  python3 python3-openpyxl python3-h2 openssl
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
