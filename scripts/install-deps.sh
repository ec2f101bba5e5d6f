#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with. Idempotent:
# it only calls apt-get when something is missing.
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake pkg-config ninja-build make clang ccache libclang-rt-14-dev lua5.4 curl python3
  clang-format-14
  # libraries
  liblua5.4-dev lua-socket lua-socket-dev libssl-dev libboost1.81-dev
  libcurl4-openssl-dev nlohmann-json3-dev libpugixml-dev libfmt-dev zlib1g-dev
  libcli11-dev libprotobuf-dev protobuf-compiler libicu-dev libedit-dev
  # rendering: SDL2 (window, software renderer), SDL2_ttf, stb_image, fonts; Xvfb for the window test
  libsdl2-dev libsdl2-ttf-dev libstb-dev fonts-dejavu-core fonts-wqy-microhei xvfb
  # physics: Bullet (3D), Box2D (2D)
  libbullet-dev libbox2d-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    SUDO="sudo"
  else
    echo "install-deps: missing packages (${missing[*]}) and not root; install sudo or run as root" >&2
    exit 1
  fi
fi

echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
