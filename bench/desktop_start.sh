#!/usr/bin/env bash
# The real program in its window, as a user starts it: `kalvera` on a virtual X
# display under a private session bus, with folders of its own (a temporary
# HOME and XDG folders: a new configuration and database), reading its bus from
# a registry fixture. Two buses: the 3-device laptop fixture and a 500-device
# bus shaped like a big desk (3 controllers, 31 hubs of 15 ports; written by
# bench/tools/hub_bus.mjs). For each run it reports the program's own cold
# start (process start to the page's first usable overview, the log line
# "Oberfläche interaktiv (PERF-01)") and, once the memory has settled, the PSS
# of the process tree: the program, WebKit's web and network processes (each
# shown on its own), and the program's thread count.
#
# Each run also starts a bare WebKitGTK window (bench/tools/webview_floor.cpp)
# the same way, so that the figures come with the floor WebKit itself sets on
# this machine at that moment.
#
# Goals (medians of the runs; any miss ends with status 1):
#   cold start < 1500 ms on the laptop bus (the program's own budget for it),
#   process tree < 250 MiB PSS with 3 devices, < 350 MiB PSS with 500 devices.
#
# Usage: bench/desktop_start.sh [BUILD_DIR] [RUNS]   (RUNS 3 by default;
#        KALVERA_BENCH_VERBOSE=1 also lists every process of each tree)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# ---- one run, inside the session bus and the display ------------------------

# The pids of a process and its descendants.
tree_pids() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END { for (p in parent) { q = p; for (i = 0; i < 32 && q > 1; i++) { if (q == root) { print p; break } q = parent[q] } } }'
}
pss_kb() { awk '/^Pss:/ { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }

# "<total kB> <program kB> <web kB> <network kB> <other kB>" of the tree under a pid.
tree_pss() {
  local total=0 own=0 web=0 net=0 other=0 pid kb name
  for pid in $(tree_pids "$1"); do
    kb=$(pss_kb "$pid")
    name=$(cat "/proc/$pid/comm" 2>/dev/null || true)
    total=$((total + kb))
    if [[ $pid == "$1" ]]; then
      own=$((own + kb))
    elif [[ $name == WebKitWebProces* ]]; then
      web=$((web + kb))
    elif [[ $name == WebKitNetworkPr* ]]; then
      net=$((net + kb))
    else
      other=$((other + kb))
    fi
    [[ -n ${KALVERA_BENCH_VERBOSE:-} ]] && printf '  %s (%s): %.1f MiB PSS\n' "$name" "$pid" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" >&2
  done
  echo "$total $own $web $net $other"
}

one_run() {
  local bin=$1 fixture=$2 home=$3
  mkdir -p "$home/config" "$home/data" "$home/cache"
  mkdir -m 700 "$home/run"
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_RUNTIME_DIR="$home/run" KALVERA_REGISTRY_FIXTURE="$fixture" NO_COLOR=1 "$bin" >"$home/out.log" 2>&1 &
  local pid=$!
  # shellcheck disable=SC2064
  trap "kill -TERM $pid 2>/dev/null || true" EXIT
  local interactive=
  for _ in $(seq 1 600); do
    interactive=$(grep -m1 'Oberfläche interaktiv (PERF-01)' "$home/out.log" | grep -o 'millis[=:"]*[0-9]*' | grep -o '[0-9]*$' || true)
    [[ -n $interactive ]] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z $interactive ]]; then
    echo "desktop_start: the page never reported itself usable; the program's log:" >&2
    tail -n 30 "$home/out.log" >&2
    return 1
  fi
  # The page lays the topology out in a worker once it has settled and ends that
  # worker after 10 s without work: the figures are taken after that, when five
  # samples a second apart lie within 2 MiB (at most 60 s more).
  sleep 12
  local samples=() figures total
  for ((i = 0; i < 60; i++)); do
    sleep 1
    figures=$(tree_pss "$pid" 2>/dev/null)
    samples+=("${figures%% *}")
    if ((${#samples[@]} >= 5)); then
      total=$(printf '%s\n' "${samples[@]: -5}" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print hi - lo }')
      ((total <= 2048)) && break
    fi
  done
  [[ -n ${KALVERA_BENCH_VERBOSE:-} ]] && tree_pss "$pid" >/dev/null
  local threads
  threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status")
  read -r total own web net other <<<"$figures"
  echo "interactive_ms=$interactive pss_kb=$total own_kb=$own web_kb=$web network_kb=$net other_kb=$other threads=$threads"
  kill -TERM "$pid"
  wait "$pid" || true
  trap - EXIT
}

if [[ ${1:-} == --one ]]; then
  one_run "$2" "$3" "$4"
  exit
fi

# ---- the runs ----------------------------------------------------------------

build="${1:-build}"
runs="${2:-3}"
bin="$build/app/kalvera"
floor_bin="$build/bench/kalvera_webview_floor"
for b in "$bin" "$floor_bin"; do
  if [ ! -x "$b" ]; then
    echo "desktop_start: $b is missing; build it first (make bench builds both)" >&2
    exit 1
  fi
done
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cp "$here/../libs/macos/tests/fixtures/laptop.json" "$scratch/laptop.json"
node "$here/tools/hub_bus.mjs" 500 >"$scratch/desk.json"

# The session bus's and the display's own messages go to a file, shown when a run fails.
under_display() { dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" "$@" 2>>"$scratch/display.log"; }
field() { local rest="${1##*"$2"=}"; echo "${rest%% *}"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 } END { print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }

declare -A pss own web net threads cold
floors=()
for ((i = 1; i <= runs; i++)); do
  for bus in laptop desk; do
    line=$(under_display bash "${BASH_SOURCE[0]}" --one "$bin" "$scratch/$bus.json" "$scratch/home-$bus-$i" | grep '^interactive_ms=') || {
      echo "desktop_start: run $i on the $bus bus failed" >&2
      tail -n 40 "$scratch/display.log" >&2
      exit 1
    }
    cold[$bus]+=" $(field "$line" interactive_ms)"
    pss[$bus]+=" $(field "$line" pss_kb)"
    own[$bus]+=" $(field "$line" own_kb)"
    web[$bus]+=" $(field "$line" web_kb)"
    net[$bus]+=" $(field "$line" network_kb)"
    threads[$bus]+=" $(field "$line" threads)"
    echo "run $i, $bus bus: usable after $(field "$line" interactive_ms) ms; $(mib "$(field "$line" pss_kb)") MiB PSS" \
      "(program $(mib "$(field "$line" own_kb)"), web process $(mib "$(field "$line" web_kb)")," \
      "network process $(mib "$(field "$line" network_kb)"), other $(mib "$(field "$line" other_kb)")); $(field "$line" threads) threads"
  done
  floor_line=$(under_display "$floor_bin" | grep '^start_to_first_script_ms=') || floor_line=
  [[ -n $floor_line ]] && floors+=("${floor_line##*pss_mib=}")
done

status=0
verdict() { # name figure goal unit
  if awk -v v="$2" -v g="$3" 'BEGIN { exit !(v < g) }'; then echo "$1: $2 $4 (goal < $3 $4) met"; else
    echo "$1: $2 $4 (goal < $3 $4) MISSED"
    status=1
  fi
}
for bus in laptop desk; do
  name=$([[ $bus == laptop ]] && echo "3 devices (laptop fixture)" || echo "500 devices (31 hubs of 15 ports)")
  # shellcheck disable=SC2086
  echo "median with $name: program $(mib "$(median ${own[$bus]})") MiB, web process $(mib "$(median ${web[$bus]})") MiB," \
    "network process $(mib "$(median ${net[$bus]})") MiB; $(median ${threads[$bus]}) threads in the program"
done
# shellcheck disable=SC2086
verdict "cold start, 3 devices" "$(median ${cold[laptop]})" 1500 ms
# shellcheck disable=SC2086
echo "cold start, 500 devices: $(median ${cold[desk]}) ms"
# shellcheck disable=SC2086
verdict "process tree PSS, 3 devices" "$(mib "$(median ${pss[laptop]})")" 250 MiB
# shellcheck disable=SC2086
verdict "process tree PSS, 500 devices" "$(mib "$(median ${pss[desk]})")" 350 MiB
if ((${#floors[@]})); then
  echo "bare WebKit window (the floor): $(median "${floors[@]}") MiB PSS"
fi
exit "$status"
