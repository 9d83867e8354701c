#!/usr/bin/env bash
# The whole test suite from a fresh machine: installs what is missing, then builds each tree and
# runs its tests through CTest. Every tree builds with assertions on (build type Check), no
# benchmarks, and warnings as errors (WARNINGS_AS_ERRORS). Its trees are its own: the demo
# (tools/demo.sh) builds build and build32, which this script never touches.
#   build-asan    native, ASan + UBSan: every test
#   build32-asan  the 32-bit security-engine tree, ASan + UBSan: every test, natively or under
#                 qemu-i386 (FORCE_QEMU_I386=1 forces the emulator)
#   build-fuzz    clang, ASan + UBSan: every fuzz target replayed on its inputs and run briefly
#   build32-fuzz  the same for the 32-bit tree's fuzz targets
#   build-tsan    TSan: the test programs that start threads (label "threads")
#   tools/test.sh --quick   without the TSan tree
# It prints how long each stage took and ends with one summary line per tree.
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1
bash tools/setup.sh

jobs=$(nproc)
# Tests of allocation-failure paths ask for impossible sizes: sanitizers return NULL as libc does.
asan_options="allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export ASAN_OPTIONS="$asan_options"
export TSAN_OPTIONS="allocator_may_return_null=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
# Every test program runs as one process (TEST_PER_PROGRAM); a compiler warning fails the build.
common=(-G Ninja -DCMAKE_BUILD_TYPE=Check -DBUILD_BENCHMARKS=OFF -DTEST_PER_PROGRAM=ON -DWARNINGS_AS_ERRORS=ON)

summary=()
started=$SECONDS
finish() {
  local status=$?
  echo
  echo "test: summary ($((SECONDS - started)) s in all)"
  local line
  for line in "${summary[@]}"; do echo "  $line"; done
  if [ "$status" != 0 ]; then echo "test: FAILED"; fi
}
trap finish EXIT

# tree NAME TARGET CTEST_ARGS -- CMAKE_OPTIONS...: configure, build TARGET, run CTest, and note the
# time of each stage and the test count in the summary.
tree() {
  local dir=$1 target=$2 ctest_args=$3
  shift 4
  local t0=$SECONDS t1 t2 log="$dir/test.log" result
  echo "test: $dir: configure"
  cmake -S . -B "$dir" "${common[@]}" "$@" >/dev/null
  echo "test: $dir: build $target"
  cmake --build "$dir" -j "$jobs" --target "$target"
  t1=$SECONDS
  echo "test: $dir: test (built in $((t1 - t0)) s)"
  # shellcheck disable=SC2086
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 600 $ctest_args) 2>&1 | tee "$log" || {
    summary+=("$dir: configure+build $((t1 - t0)) s, test $((SECONDS - t1)) s: $(grep -E 'tests passed' "$log" | tail -1)")
    return 1
  }
  t2=$SECONDS
  result=$(grep -E 'tests passed' "$log" | tail -1)
  echo "test: $dir: tested in $((t2 - t1)) s"
  summary+=("$dir: configure+build $((t1 - t0)) s, test $((t2 - t1)) s: ${result:-no tests}")
}

tree build-asan all "" -- -DSANITIZE=address

# The 32-bit tree runs natively where the kernel runs 32-bit programs, else under qemu-i386.
# AddressSanitizer's leak check cannot stop the threads of a program under qemu-user (it hangs
# there): under the emulator the tree runs ASan + UBSan without it.
. tools/i386_runner.sh
if [ "$(i386_runner)" = qemu ]; then
  echo "test: 32-bit trees under the emulator ($(command -v qemu-i386))"
  i386_options=(-DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v qemu-i386)")
  i386_asan="detect_leaks=0:$asan_options"
  # AddressSanitizer's large allocations land outside its shadow under the emulator: the fuzz
  # tree runs UBSan alone there.
  i386_fuzz_sanitize=undefined
else
  echo "test: 32-bit trees run natively"
  i386_options=(-UCMAKE_CROSSCOMPILING_EMULATOR)
  i386_asan="$asan_options"
  i386_fuzz_sanitize=address
fi
ASAN_OPTIONS="$i386_asan" tree build32-asan all "" -- -DBUILD_32BIT=ON -DSANITIZE=address "${i386_options[@]}"

# Every registered fuzz target (clang only), replayed on its inputs and run briefly.
CC=clang-14 CXX=clang++-14 tree build-fuzz fuzzers "-L fuzz" -- -DBUILD_FUZZERS=ON -DSANITIZE=address
CC=clang-14 CXX=clang++-14 ASAN_OPTIONS="$i386_asan" tree build32-fuzz fuzzers "-L fuzz" -- \
  -DBUILD_32BIT=ON -DBUILD_FUZZERS=ON -DSANITIZE="$i386_fuzz_sanitize" "${i386_options[@]}"

if [ "$quick" = 0 ]; then
  tree build-tsan thread_tests "-L threads" -- -DSANITIZE=thread
fi
