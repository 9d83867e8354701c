#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the tools in tools/ need.
# Idempotent: only missing packages are installed, and apt-get update runs at most once.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/i386_runner.sh

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  llvm-14-dev clang-14 libclang-rt-14-dev
  uthash-dev libunwind-dev
  libvulkan-dev libvulkan1 vulkan-tools mesa-vulkan-drivers
  opencl-c-headers ocl-icd-libopencl1 ocl-icd-opencl-dev clinfo python3-pyopencl
  pocl-opencl-icd
  spirv-headers spirv-tools glslang-tools
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev
  g++-multilib
  valgrind
)
# The security-engine library is built for 32-bit x86.
PACKAGES_I386=(libssl-dev:i386)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

updated=0
install_missing() {   # install_missing PACKAGE...
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ "${#missing[@]}" -gt 0 ] || return 0
  export DEBIAN_FRONTEND=noninteractive
  if [ "$updated" = 0 ]; then
    $SUDO apt-get update -qq
    updated=1
  fi
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  $SUDO apt-get update -qq
  updated=1
fi
install_missing "${PACKAGES[@]}" "${PACKAGES_I386[@]}"
# Where this kernel cannot run 32-bit programs, the 32-bit tests run under qemu-i386.
if [ "$(i386_runner)" = qemu ]; then
  install_missing qemu-user
fi
