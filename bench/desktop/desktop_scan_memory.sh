#!/usr/bin/env bash
# What a scan leaves behind in the whole desktop program: the bench program
# tarvo_desktop_scan_memory_bench (the program as its start makes it, with
# its WebKit windows, against the stand-in backend) on a private X server,
# session bus and home, as the other desktop benches run the program. It
# prints the private dirty memory of the program's process and of its WebKit
# processes before a scan_workspace of 25,000 documents, 5 s after it and once
# the automatic index it began has settled, and its verdict on the settled
# figure; its exit code is the verdict's.
#
#   bench/desktop/desktop_scan_memory.sh [path/to/tarvo_desktop_scan_memory_bench] [files]
#
# DETAIL=N in the environment adds the allocator's heaps, the settled rest
# second by second and the N mappings that grew most; LOG=path keeps the
# program's log there.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
bench=${1:-$root/build/release/bench/tarvo_desktop_scan_memory_bench}
files=${2:-25000}
# The bench program's own figure, for the verdict when it cannot run.
targets=("private dirty memory the program's process keeps once the automatic index of a scan_workspace of $files documents settled")
. "$root/bench/desktop/verdict.sh"

[[ -x $bench ]] || not_measured "no bench at $bench: build the tarvo_desktop_scan_memory_bench target first"
for tool in Xvfb dbus-daemon; do
  command -v "$tool" >/dev/null || not_measured "$tool is missing"
done

. "$root/bench/desktop/desktop_session.sh"

sync "$bench"
status=0
"$bench" "$files" 2>"$scratch/program.log" || status=$?
[[ -n ${LOG:-} ]] && cp "$scratch/program.log" "$LOG"
if ((status != 0)); then
  echo "the program's log ends:"
  tail -n 20 "$scratch/program.log"
fi
exit "$status"
