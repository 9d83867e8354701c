#!/usr/bin/env bash
# Long runs of the fuzz targets of a fuzz tree: each target for MINUTES from its seeds and kept
# inputs (plus what earlier long runs found), with the options its tests use (the per-input
# timeout, its dictionary, -max_len, ...), an RSS limit of 2048 MB and libFuzzer's final stats.
# At most JOBS targets run at a time, each pinned to a core of its own; at the end one line per
# target gives its figures.
#   tools/fuzz_long.sh [-m MINUTES] [-j JOBS] [-c CPUS] [-o DIR] BUILD_DIR [TARGET...]
#     -m  minutes per target (30)            -j  targets at a time (3)
#     -c  cores to pin to, comma-separated (the last JOBS cores)
#     -o  output folder (BUILD_DIR/fuzz_long): NAME.log, NAME.corpus/ (new inputs) and the
#         crash, timeout and out-of-memory inputs as NAME-crash-..., NAME-timeout-..., ...
# Targets: every one the tree registered (BUILD_DIR/fuzz_targets/NAME.run), or those named.
# Exits non-zero when a target stopped on a finding. The tree must be built (target fuzzers).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=30 jobs=3 cpus="" out=""
while getopts "m:j:c:o:" opt; do
  case $opt in
    m) minutes=$OPTARG ;;
    j) jobs=$OPTARG ;;
    c) cpus=$OPTARG ;;
    o) out=$OPTARG ;;
    *) sed -n '2,14p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { sed -n '2,14p' "$0" >&2; exit 2; }
build=$(cd "$1" && pwd)
shift
out=${out:-$build/fuzz_long}
mkdir -p "$out"
if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(cd "$build/fuzz_targets" && ls -- *.run | sed 's/\.run$//')
fi
if [ -z "$cpus" ]; then
  n=$(nproc)
  cpus=$(seq -s, $((n > jobs ? n - jobs : 0)) $((n - 1)))
fi
IFS=, read -r -a cores <<< "$cpus"
export ASAN_OPTIONS="allocator_may_return_null=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

# run NAME CORE: one long run; its output goes to NAME.log.
run() {
  local name=$1 core=$2 manifest="$build/fuzz_targets/$1.run" environment seeds
  local -a lines command
  mapfile -t lines < "$manifest"
  environment=${lines[0]} seeds=${lines[1]} command=("${lines[@]:2}")
  mkdir -p "$out/$name.corpus"
  # shellcheck disable=SC2086
  env $environment taskset -c "$core" sh "$root/cmake/run_fuzzer.sh" brief "$seeds" "$out/$name" \
    "${command[@]}" "$out/$name.corpus" -max_total_time=$((minutes * 60)) -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/$name-" > "$out/$name.log" 2>&1
}

# stats NAME: the last status line's coverage and corpus, and the final stats.
stats() {
  local log="$out/$1.log" status last
  status=$(grep -aE '^#[0-9]+' "$log" | tail -1 || true)
  last() { grep -aE "^stat::$1:" "$log" | tail -1 | awk '{print $2}'; }
  printf '%-26s %s: edges %s, features %s, corpus %s, runs %s, exec/s %s, peak RSS %s MB\n' "$1" \
    "$2" "$(sed -n 's/.*cov: \([0-9]*\).*/\1/p' <<< "$status")" \
    "$(sed -n 's/.*ft: \([0-9]*\).*/\1/p' <<< "$status")" \
    "$(sed -n 's/.*corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<< "$status")" \
    "$(last number_of_executed_units)" "$(last average_exec_per_sec)" "$(last peak_rss_mb)"
}

declare -A name_of core_of result
free=("${cores[@]:0:$jobs}")
# reap: waits for one run to end and notes its result.
reap() {
  local pid=0 code=0
  wait -n -p pid || code=$?
  result[${name_of[$pid]}]=$([ "$code" = 0 ] && echo clean || echo "FINDING (exit $code)")
  free+=("${core_of[$pid]}")
  unset "name_of[$pid]" "core_of[$pid]"
}
for name in "${targets[@]}"; do
  [ -f "$build/fuzz_targets/$name.run" ] || { echo "fuzz_long: no target $name in $build" >&2; exit 2; }
  while [ ${#free[@]} -eq 0 ]; do reap; done
  core=${free[0]}
  free=("${free[@]:1}")
  echo "fuzz_long: $name for $minutes min on core $core ($out/$name.log)"
  run "$name" "$core" &
  name_of[$!]=$name
  core_of[$!]=$core
done
while [ ${#name_of[@]} -gt 0 ]; do reap; done
echo
status=0
for name in "${targets[@]}"; do
  stats "$name" "${result[$name]}"
  [ "${result[$name]}" = clean ] || status=1
done
exit $status
