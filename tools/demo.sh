#!/usr/bin/env bash
# The main job from a fresh machine: installs what is missing, builds, and runs the demo
# that plays the Android Vulkan loader against the driver.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j "$(nproc)" --target vkdemo vulkan.halvern
exec build/tools/demo/vkdemo "$@"
