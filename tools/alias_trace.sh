#!/usr/bin/env bash
# Counts the loads of one texture conversion (or of memcpy of the same bytes) that a store buffer
# comparing only the low 12 bits of addresses would hold up: runs texture_alias_trace once under
# valgrind's lackey and reads its trace with store_alias_model (both built with the benchmarks).
# It prints one line: the KiB moved, loads and stores per KiB, the loads held up per KiB with a
# store buffer of 1 to 72 stores, and which sides the loads held up behind the last 56 stores (-w
# sets another count) and their stores are on.
#
#   tools/alias_trace.sh [-b BUILD_DIR] [-n LOADS] [-w STORES] DIRECTION SIDE TEXEL
#                        [offset:N|host_offset:N] [copy]
#
# -n stops after that many loads (default 3,000,000: a conversion repeats one pattern over the
# whole surface); -b names the build tree (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
loads=3000000
window=56
while getopts "b:n:w:" opt; do
  case $opt in
    b) build=$OPTARG ;;
    n) loads=$OPTARG ;;
    w) window=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
command -v valgrind >/dev/null || { echo "alias_trace: valgrind is not installed" >&2; exit 1; }
for program in texture_alias_trace store_alias_model; do
  [ -x "$build/tests/texture/$program" ] || {
    echo "alias_trace: $build/tests/texture/$program is not built (configure with -DBUILD_BENCHMARKS=ON)" >&2
    exit 1
  }
done
# The trace (valgrind's log, on descriptor 3) and the program's marker line (its standard output)
# share the pipe; the program's own messages stay on standard error. The model stops reading at its
# limit; the tracer then ends on a broken pipe, which is expected.
set +o pipefail
valgrind --tool=lackey --trace-mem=yes --log-fd=3 "$build/tests/texture/texture_alias_trace" "$@" 3>&1 |
  "$build/tests/texture/store_alias_model" "$loads" "$window"
