#!/bin/sh
# Runs a libFuzzer target for CTest (project_add_fuzzer).
#   run_fuzzer.sh replay SEEDS LIST TARGET [OPTIONS...]   each input once
#   run_fuzzer.sh brief  SEEDS LIST TARGET [OPTIONS...]   a short run starting from the inputs
# SEEDS: folders and files separated by ':'; a missing one fails the run. LIST: the stem of the files
# this script writes with the inputs: LIST.MODE, comma-separated, which the target reads through
# -seed_inputs=@LIST.MODE (a 32-bit target under qemu-user cannot always list a folder itself), and
# LIST.MODE.files, one a line. Each mode has its own files, since CTest may run both at once.
# TARGET may start with its emulator.
set -eu
mode=$1 seeds=$2 list=$3.$1
shift 3
: > "$list.files"
old_ifs=$IFS
IFS=:
for seed in $seeds; do
  if [ ! -e "$seed" ]; then
    echo "run_fuzzer.sh: missing inputs: $seed" >&2
    exit 2
  fi
  find "$seed" -type f | LC_ALL=C sort >> "$list.files"
done
IFS=$old_ifs
count=$(wc -l < "$list.files")
# Without a newline at its end: libFuzzer would take it as part of the last name.
paste -sd, "$list.files" | tr -d '\n' > "$list"
if [ "$count" = 0 ]; then
  echo "run_fuzzer.sh: no inputs in $seeds" >&2
  exit 2
fi
case $mode in
  replay)
    echo "replaying $count inputs"
    # Inputs given as files: libFuzzer runs each once and stops at the first fault.
    tr '\n' '\0' < "$list.files" | xargs -0 -r "$@" ;;
  brief)
    exec "$@" -seed_inputs=@"$list" ;;
  *)
    echo "run_fuzzer.sh: unknown mode $mode" >&2
    exit 2 ;;
esac
