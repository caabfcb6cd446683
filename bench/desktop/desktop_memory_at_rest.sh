#!/usr/bin/env bash
# What the desktop program costs at rest: started on a private X server and
# session bus, left alone for 30 s (the spotlight shown, the main and
# activity windows hidden), then the private dirty memory (Private_Dirty:
# the pages written by the process alone, which it costs the machine) and
# resident size summed over the program and every WebKit process under it.
# MiniBrowser showing one local page, measured the same way, stands beside it
# as the cost of a minimal WebKit program. Private_Clean is listed but not
# compared: it counts the unwritten library pages that no other process maps
# at that moment, so it moves with whatever else runs on the machine (another
# WebKit program halves it), not with the program.
#
#   bench/desktop/desktop_memory_at_rest.sh [path/to/tarvo] [seconds at rest]
#
# With DETAIL=N in the environment each process also lists its N mappings
# that hold the most private memory.
set -euo pipefail
detail=${DETAIL:-}

root=$(cd "$(dirname "$0")/../.." && pwd)
program=${1:-$root/build/release/tarvo}
rest=${2:-30}
minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
targets=("private dirty memory over MiniBrowser")
. "$root/bench/desktop/verdict.sh"

[[ -x $program ]] || not_measured "no program at $program: build the tarvo target first"
for tool in Xvfb dbus-daemon xwininfo; do
  command -v "$tool" >/dev/null || not_measured "$tool is missing"
done

# The process and all its descendants.
tree() {
  local pid=$1 child
  echo "$pid"
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null || true); do tree "$child"; done
}

# The mappings of a process that hold the most private memory, largest
# first: what the memory is spent on (anonymous heaps, stacks, libraries).
top_mappings() {
  awk '
    /^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6 ? $6 : "[anonymous]"); next }
    /^Private_(Clean|Dirty):/ { kb[name] += $2; if ($1 == "Private_Dirty:") dirty[name] += $2 }
    END { for (n in kb) if (kb[n] >= 512) printf "%d %d %s\n", kb[n], dirty[n], n }
  ' /proc/"$1"/smaps 2>/dev/null | sort -rn | head -n "$detail" |
    awk '{ printf "      %6.1f MB (%5.1f dirty) %s\n", $1 / 1024, $2 / 1024, $3 }'
}

# "<private dirty kB> <rss kB> <processes>" summed over the tree under $1;
# one line per process (name, private, dirty, RSS, threads) appended to $2.
measure() {
  local private=0 rss=0 count=0 pid rollup name clean dirty resident threads
  for pid in $(tree "$1"); do
    # A process may end between the listing and the reading: skip it.
    rollup=$(cat /proc/"$pid"/smaps_rollup 2>/dev/null) || continue
    name=$(cat /proc/"$pid"/comm 2>/dev/null) || continue
    threads=$(awk '/^Threads:/ {print $2}' /proc/"$pid"/status 2>/dev/null) || threads=0
    clean=$(awk '/^Private_Clean:/ {print $2}' <<<"$rollup")
    dirty=$(awk '/^Private_Dirty:/ {print $2}' <<<"$rollup")
    resident=$(awk '/^Rss:/ {print $2}' <<<"$rollup")
    printf '  %-16s %6d MB private dirty (%d MB clean) %6d MB RSS %4d threads\n' "$name" \
      $((${dirty:-0} / 1024)) $((${clean:-0} / 1024)) $((${resident:-0} / 1024)) "${threads:-0}" >>"$2"
    [[ -n $detail ]] && top_mappings "$pid" >>"$2"
    private=$((private + ${dirty:-0}))
    rss=$((rss + ${resident:-0}))
    count=$((count + 1))
  done
  echo "$private $rss $count"
}

. "$root/bench/desktop/desktop_session.sh"

# A program just linked or copied has its pages still unwritten to disk:
# mapped by the program alone, they count as its private dirty memory (some
# 9 MB for ours) though they are file pages, not memory it wrote. Written out
# first, they count as clean, as the installed MiniBrowser's do.
sync "$program"

"$program" >"$scratch/tarvo.log" 2>&1 &
tarvo_pid=$!
pids+=("$tarvo_pid")
sleep "$rest"
kill -0 "$tarvo_pid" 2>/dev/null || { cat "$scratch/tarvo.log" >&2; not_measured "the program ended early"; }
# What is measured is the program with its spotlight on screen.
xwininfo -name "Tarvo Spotlight" 2>/dev/null | grep -q "Map State: IsViewable" ||
  not_measured "the spotlight is not on screen after ${rest} s"
read -r tarvo_private tarvo_rss tarvo_count < <(measure "$tarvo_pid" "$scratch/tarvo.processes")
kill "$tarvo_pid"

mini="absent"
if [[ -x $minibrowser ]]; then
  printf '<!doctype html><title>rest</title><p>One local page.</p>\n' >"$scratch/page.html"
  "$minibrowser" "file://$scratch/page.html" >"$scratch/minibrowser.log" 2>&1 &
  mini_pid=$!
  pids+=("$mini_pid")
  sleep "$rest"
  read -r mini_private mini_rss mini_count < <(measure "$mini_pid" "$scratch/minibrowser.processes")
  kill "$mini_pid"
  mini="$((mini_private / 1024)) MB private dirty, $((mini_rss / 1024)) MB RSS over $mini_count processes"
fi

echo "at rest after ${rest} s"
echo "tarvo:       $((tarvo_private / 1024)) MB private dirty, $((tarvo_rss / 1024)) MB RSS over $tarvo_count processes"
cat "$scratch/tarvo.processes"
echo "MiniBrowser: $mini"
[[ -f $scratch/minibrowser.processes ]] && cat "$scratch/minibrowser.processes"
if [[ $mini == absent ]]; then
  echo "private dirty memory over MiniBrowser: not measured ($minibrowser is missing): MISSED"
  exit 1
fi
awk -v a="$tarvo_private" -v b="$mini_private" -v t=1.0 'function shown(v, t,   d, s) {  # v with as many digits as tell it from t
    for (d = 3; d < 17; d++) { s = sprintf("%." d "g", v); if (s != sprintf("%." d "g", t) || v == t) break }
    return s }
  BEGIN {
  printf "private dirty memory over MiniBrowser = %sx, target <= %sx: %s\n", shown(a / b, t), shown(t, a / b),
    (a / b <= t ? "MET" : "MISSED")
  exit (a / b <= t ? 0 : 1) }'
