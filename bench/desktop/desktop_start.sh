#!/usr/bin/env bash
# How the desktop program comes on screen: from exec to the first read of
# the screen under the spotlight that is not one colour (its first painted
# content), the screen read every 20 ms on a private X server with a white
# root (no window manager, no compositor), so that a window on screen that
# draws nothing shows black. Every read between the spotlight's map and its
# first content must not be all black. MiniBrowser showing one local page
# stands beside it: exec to its settled page (unchanged for 0.5 s after its
# first content). Rounds alternate between the two; min and median.
#
#   bench/desktop/desktop_start.sh [path/to/tarvo] [rounds]
#
# The program keeps one profile across the rounds; a first start that sets
# it up runs before them and is not counted.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
program=${1:-$root/build/release/tarvo}
rounds=${2:-5}
minibrowser=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
# The ratio of first content to MiniBrowser's settled page to reach.
target=0.8
targets=("first content / settled page" "all-black reads between map and first content")
. "$root/bench/desktop/verdict.sh"

[[ -x $program ]] || not_measured "no program at $program: build the tarvo target first"
[[ -x $minibrowser ]] || not_measured "MiniBrowser is missing: webkit2gtk-4.1 examples"
for tool in Xvfb dbus-daemon cc; do
  command -v "$tool" >/dev/null || not_measured "$tool is missing"
done

XVFB_OPTIONS=-wr
. "$root/bench/desktop/desktop_session.sh"
cc -O2 -o "$scratch/first_frame_watch" "$root/bench/desktop/first_frame_watch.c" $(pkg-config --cflags --libs x11)
printf '<!doctype html><title>rest</title><p>One local page.</p>\n' >"$scratch/page.html"

# One start of the program: the watcher's line.
watch_tarvo() { "$scratch/first_frame_watch" "Tarvo Spotlight" 500 30000 "$program" 2>>"$scratch/tarvo.log"; }
watch_minibrowser() {
  "$scratch/first_frame_watch" rest 500 30000 "$minibrowser" "file://$scratch/page.html" 2>>"$scratch/minibrowser.log"
}
field() { sed -n "s/.*\\b$1=\\(-\\?[0-9]*\\).*/\\1/p" <<<"$2"; }

warm=$(watch_tarvo) || { tail -3 "$scratch/tarvo.log" >&2; not_measured "the program's first start failed"; }
[[ $(field first "$warm") -ge 0 ]] || { cat "$scratch/tarvo.log" >&2; not_measured "the spotlight showed nothing: $warm"; }

tarvo_first=() tarvo_map=() mini_settled=() black_total=0
for ((round = 0; round < rounds; ++round)); do
  line=$(watch_tarvo) || { tail -3 "$scratch/tarvo.log" >&2; not_measured "the program's start failed"; }
  echo "tarvo       round $round: $line"
  first=$(field first "$line")
  [[ $first -ge 0 ]] || not_measured "the spotlight showed nothing"
  tarvo_first+=("$first")
  tarvo_map+=("$(field map "$line")")
  black_total=$((black_total + $(field black "$line")))
  line=$(watch_minibrowser) || { tail -3 "$scratch/minibrowser.log" >&2; not_measured "MiniBrowser's start failed"; }
  echo "MiniBrowser round $round: $line"
  settled=$(field settled "$line")
  [[ $settled -ge 0 ]] || not_measured "MiniBrowser's page did not settle"
  mini_settled+=("$settled")
done

# "min median" of the numbers given.
stats() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%d %d\n", v[1], v[int((NR + 1) / 2)] }'; }
read -r first_min first_median < <(stats "${tarvo_first[@]}")
read -r map_min map_median < <(stats "${tarvo_map[@]}")
read -r mini_min mini_median < <(stats "${mini_settled[@]}")
echo "spotlight on the X server:     ${map_min} / ${map_median} ms (min / median) after exec"
echo "spotlight's first content:     ${first_min} / ${first_median} ms"
echo "MiniBrowser's settled page:    ${mini_min} / ${mini_median} ms"
met=0
awk -v a="$first_min" -v b="$mini_min" -v c="$first_median" -v d="$mini_median" -v t="$target" 'function shown(v, t,   d, s) {  # v with as many digits as tell it from t
    for (d = 3; d < 17; d++) { s = sprintf("%." d "g", v); if (s != sprintf("%." d "g", t) || v == t) break }
    return s }
  BEGIN {
  printf "first content / settled page: %sx / %sx (target <= %sx: %s)\n", shown(a / b, t), shown(c / d, t),
    shown(t, c / d), (c / d <= t ? "MET" : "MISSED")
  exit (c / d <= t ? 0 : 1) }' || met=1
if ((black_total == 0)); then
  echo "all-black reads between map and first content = 0, target <= 0: MET"
else
  echo "all-black reads between map and first content = $black_total, target <= 0: MISSED"
  met=1
fi
exit "$met"
