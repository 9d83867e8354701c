#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent: only missing packages are installed, and apt-get update runs at most once.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  llvm-14-dev clang-14 libclang-rt-14-dev
  uthash-dev libunwind-dev
  libvulkan-dev libvulkan1 vulkan-tools
  opencl-c-headers ocl-icd-libopencl1 ocl-icd-opencl-dev clinfo
  spirv-headers spirv-tools glslang-tools
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev
  g++-multilib
)
# The security-engine library is built for 32-bit x86.
PACKAGES_I386=(libssl-dev:i386)

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need_update=1
fi
for p in "${PACKAGES[@]}" "${PACKAGES_I386[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ] || [ "${need_update:-0}" = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi
