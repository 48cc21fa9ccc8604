#!/usr/bin/env bash
# The desktop shell's start-up: time from process start to the page's first
# script reaching the backend, and the memory (PSS) of the process tree (the
# program with WebKit's web and network processes) once the page has settled.
# Each run also starts a bare WebKitGTK window (bench/tools/webview_floor.cpp)
# the same way, so that every figure is paired with the floor that WebKit
# itself sets on this machine at that moment; "ours" is the shell above it.
# Runs the windows on a virtual X display under a private session bus.
# Usage: bench/desktop_start.sh [BUILD_DIR] [RUNS]   (targets: under 1 s, under 250 MiB)
set -euo pipefail
build="${1:-build}"
runs="${2:-5}"
bin="$build/app/kalvera_desktop_tests"
floor_bin="$build/bench/kalvera_webview_floor"
for b in "$bin" "$floor_bin"; do
  if [ ! -x "$b" ]; then
    echo "desktop_start: $b is missing; run make build first" >&2
    exit 1
  fi
done

# One start of a program that prints "start_to_first_script_ms=<ms> pss_mib=<MiB>".
measure() {
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" "$@" 2>/dev/null | grep '^start_to_first_script_ms='
}
field_ms() { local t="${1#start_to_first_script_ms=}"; echo "${t%% *}"; }
field_mib() { echo "${1##*pss_mib=}"; }

times=()
pss=()
floor_times=()
floor_pss=()
for ((i = 1; i <= runs; i++)); do
  # The order alternates, so that neither program always meets a warmer cache.
  if ((i % 2)); then
    shell_line="$(measure "$bin" --bench)"
    floor_line="$(measure "$floor_bin")"
  else
    floor_line="$(measure "$floor_bin")"
    shell_line="$(measure "$bin" --bench)"
  fi
  t="$(field_ms "$shell_line")"; m="$(field_mib "$shell_line")"
  ft="$(field_ms "$floor_line")"; fm="$(field_mib "$floor_line")"
  echo "run $i: first script after ${t} ms (bare WebKit window ${ft} ms), process tree ${m} MiB PSS (bare ${fm} MiB)"
  times+=("$t"); pss+=("$m"); floor_times+=("$ft"); floor_pss+=("$fm")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
t_med="$(median "${times[@]}")"
m_med="$(median "${pss[@]}")"
ft_med="$(median "${floor_times[@]}")"
fm_med="$(median "${floor_pss[@]}")"
echo "median: first script after ${t_med} ms (target < 1000), process tree ${m_med} MiB PSS (target < 250)"
echo "median of the bare WebKit window: first script after ${ft_med} ms, ${fm_med} MiB PSS"
awk -v t="$t_med" -v ft="$ft_med" -v m="$m_med" -v fm="$fm_med" \
  'BEGIN { printf "ours above the floor: %.0f ms, %.1f MiB PSS\n", t - ft, m - fm }'
