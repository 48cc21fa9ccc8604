#!/usr/bin/env bash
# The desktop shell's start-up: time from process start to the page's first
# script reaching the backend, and the memory (PSS) of the process tree (the
# program with WebKit's web and network processes) once the page has settled.
# Runs the window on a virtual X display under a private session bus.
# Usage: bench/desktop_start.sh [BUILD_DIR] [RUNS]   (targets: under 1 s, under 250 MiB)
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
bin="$build/app/kalvera_desktop_tests"
if [ ! -x "$bin" ]; then
  echo "desktop_start: $bin is missing; run make build first" >&2
  exit 1
fi
times=()
pss=()
for ((i = 1; i <= runs; i++)); do
  line="$(dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" "$bin" --bench 2>/dev/null | grep '^start_to_first_script_ms=')"
  t="${line#start_to_first_script_ms=}"; t="${t%% *}"
  m="${line##*pss_mib=}"
  echo "run $i: first script after ${t} ms, process tree ${m} MiB PSS"
  times+=("$t")
  pss+=("$m")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
t_med="$(median "${times[@]}")"
m_med="$(median "${pss[@]}")"
echo "median: first script after ${t_med} ms (target < 1000), process tree ${m_med} MiB PSS (target < 250)"
