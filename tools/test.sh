#!/usr/bin/env bash
# The whole test suite from a fresh machine: installs what is missing, builds the native
# tree and the 32-bit security-engine tree, and runs every test through CTest.
#   tools/test.sh           native + 32-bit suites, brief fuzz runs, then the ASan/UBSan and
#                           TSan trees
#   tools/test.sh --quick   without the sanitizer trees
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

jobs=$(nproc)
# Tests of allocation-failure paths ask for impossible sizes: sanitizers return NULL as libc does.
export ASAN_OPTIONS="allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export TSAN_OPTIONS="allocator_may_return_null=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
run_tree() {   # run_tree BUILD_DIR [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --timeout 600)
}

run_tree build
# The 32-bit tree runs natively where the kernel runs 32-bit programs, else under qemu-i386
# (FORCE_QEMU_I386=1 forces the emulator).
. tools/i386_runner.sh
if [ "$(i386_runner)" = qemu ]; then
  echo "test: 32-bit tree under the emulator ($(command -v qemu-i386))"
  i386_options=(-DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v qemu-i386)")
else
  echo "test: 32-bit tree run natively"
  i386_options=(-UCMAKE_CROSSCOMPILING_EMULATOR)
fi
run_tree build32 -DBUILD_32BIT=ON "${i386_options[@]}"

# A brief libFuzzer run of the parsers of outside input (clang only).
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DBUILD_FUZZERS=ON -DBUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target isa_decoder_fuzzer spirv_read_fuzzer spirv_pass_fuzzer spirv_lower_fuzzer \
  cl_binary_fuzzer pipeline_cache_fuzzer clprintf_fuzzer scriptforge_input_fuzzer vesk_objects_fuzzer
(cd build-fuzz && ctest --output-on-failure -R '_fuzz.*_brief$|_fuzzer_brief$')
# The engine-reply target of the 32-bit library, in a 32-bit clang tree run like the 32-bit suite.
CC=clang-14 CXX=clang++-14 cmake -S . -B build32-fuzz -G Ninja -DBUILD_32BIT=ON -DBUILD_FUZZERS=ON \
  "${i386_options[@]}" >/dev/null
cmake --build build32-fuzz -j "$jobs" --target secengine_reply_fuzzer
(cd build32-fuzz && ctest --output-on-failure -R '^secengine_reply_fuzzer_')
if [ "${1:-}" != "--quick" ]; then
  run_tree build-tsan -DSANITIZE=thread -DBUILD_BENCHMARKS=OFF
  run_tree build-asan -DSANITIZE=address -DBUILD_BENCHMARKS=OFF
fi
