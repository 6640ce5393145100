#!/usr/bin/env bash
# The first frame of Windows programs under Wine on a private Xvfb screen: each program is started RUNS times
# (default 5), the programs in turns, in one Wine prefix made for the run (its first start, which sets the
# prefix up, is not counted). For each program it prints the median time from starting it to its
# "First frame" line on standard error, and the median of the time the program reports itself from the moment
# Windows created its process (without Wine's loader before it).
#   tools/windows/first-frame.sh NAME=program.exe[,argument...] ...   (KEEP_RESULTS=file keeps every run)
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"
RUNS=${RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-first-frame.XXXXXX")
on_exit rm -rf "$work"
start_xvfb "$work"
wine_env "$work/prefix"
# One wineserver for all runs, as a desktop session has one.
mkdir -p "$WINEPREFIX"
"$WINESERVER" -p
wine_boot || fail "the Wine prefix could not be made"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR ? v[int((NR + 1) / 2)] : "none") }'; }

# One start: prints "<ms to the line> <ms the program reports>", or "timeout".
run_once() {
  local log=$work/run.log start now
  : > "$log"
  start=$(date +%s%N)
  "$WINE" "$@" 2> "$log" > /dev/null &
  local pid=$!
  while ! grep -q "First frame" "$log"; do
    if ! kill -0 "$pid" 2> /dev/null || [ $(($(date +%s%N) - start)) -gt 60000000000 ]; then
      echo timeout
      kill "$pid" 2> /dev/null || true
      wait "$pid" 2> /dev/null || true
      return
    fi
    sleep 0.005
  done
  now=$(date +%s%N)
  kill "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
  echo "$(((now - start) / 1000000)) $(sed -n 's/.*First frame \([0-9-]*\) ms.*/\1/p' "$log" | head -n1)"
}

names=() commands=()
for program in "$@"; do
  names+=("${program%%=*}")
  commands+=("${program#*=}")
done
for i in "${!names[@]}"; do
  IFS=, read -r -a command <<< "${commands[$i]}"
  run_once "${command[@]}" > /dev/null # the prefix's first start of this program
done
for run in $(seq 1 "$RUNS"); do
  for i in "${!names[@]}"; do
    IFS=, read -r -a command <<< "${commands[$i]}"
    echo "${names[$i]} $(run_once "${command[@]}")" >> "$work/results"
  done
done
[ -z "${KEEP_RESULTS:-}" ] || cp "$work/results" "$KEEP_RESULTS"
printf '%-24s %8s %8s   %s\n' program "to line" "in proc" "runs (ms to the line)"
for name in "${names[@]}"; do
  line=$(awk -v n="$name" '$1 == n && $2 != "timeout" { print $2 }' "$work/results")
  inside=$(awk -v n="$name" '$1 == n && $2 != "timeout" { print $3 }' "$work/results")
  printf '%-24s %8s %8s   %s\n' "$name" "$(median <<< "$line")" "$(median <<< "$inside")" "$(echo $line)"
done
