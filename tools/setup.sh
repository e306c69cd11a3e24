#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again:
# it only calls apt-get when something is missing, and says nothing otherwise.
set -euo pipefail

packages=(
  cmake g++ ninja-build ccache pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-system-dev
  libjsoncpp-dev libyaml-cpp-dev liblog4cplus-dev
  libjpeg62-turbo-dev libpng-dev libgif-dev libtiff-dev zlib1g-dev libstb-dev
  qtbase5-dev libusb-1.0-0-dev usb.ids
  libx11-dev libxtst-dev xvfb xauth
  chromium python3 nodejs
  zint
  netpbm libtiff-tools
  clang libclang-rt-14-dev libfuzzer-14-dev
)

missing=()
for p in "${packages[@]}"; do
  # Read whole, not piped into grep -q, which may leave dpkg-query to die
  # of SIGPIPE and fail the pipeline.
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  if [[ "$status" != *"ok installed"* ]]; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
