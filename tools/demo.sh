#!/usr/bin/env bash
# The main job from a fresh machine: installs what is missing, builds, and runs the demo, one part
# per deliverable, each a client of it as an application is:
#   vulkan.halvern  tools/demo/vkdemo    (native tree, build)
#   libclcompute    tools/demo/cldemo    (native tree, build)
#   scriptforge     tools/demo/sfdemo    (native tree, build)
#   libsecengine    tools/demo/sedemo    (32-bit tree, build32; under qemu-i386 where this kernel
#                                         cannot run 32-bit programs)
# The two trees are the demo's own (tools/test.sh builds trees of other names), each configured
# the same way on every run: build type RelWithDebInfo, no sanitizer, warnings not errors. A
# second run builds nothing.
# It ends with one summary line; a part that fails is named there and the exit status is 1.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
. tools/i386_runner.sh

jobs=$(nproc)
started=$SECONDS
# Stated on every configure, so that a tree configured otherwise before comes back to these.
demo_options=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE= -DWARNINGS_AS_ERRORS=OFF)
echo "demo: building the native tree (build)"
cmake -S . -B build "${demo_options[@]}" >/dev/null
cmake --build build -j "$jobs" --target vkdemo cldemo sfdemo
if [ "$(i386_runner)" = qemu ]; then
  i386_options=(-DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v qemu-i386)")
  runner=(env DEMO_EMULATOR=qemu-i386 "$(command -v qemu-i386)")
else
  runner=()
  i386_options=(-UCMAKE_CROSSCOMPILING_EMULATOR)
fi
echo "demo: building the 32-bit tree (build32)"
cmake -S . -B build32 "${demo_options[@]}" -DBUILD_32BIT=ON "${i386_options[@]}" >/dev/null
cmake --build build32 -j "$jobs" --target sedemo
echo "demo: built in $((SECONDS - started)) s"

results=()
failed=()
part() {  # part DELIVERABLE COMMAND...
  local name=$1
  shift
  echo
  if "$@"; then
    results+=("$name ok")
  else
    results+=("$name FAILED")
    failed+=("$name")
  fi
}
part vulkan.halvern build/tools/demo/vkdemo
part libclcompute build/tools/demo/cldemo
part scriptforge build/tools/demo/sfdemo
part libsecengine "${runner[@]}" build32/tools/demo/sedemo

echo
summary=$(printf '%s, ' "${results[@]}")
if [ "${#failed[@]}" -eq 0 ]; then
  echo "demo: ${summary%, } ($((SECONDS - started)) s)"
else
  echo "demo: FAILED (${failed[*]}): ${summary%, }"
  exit 1
fi
