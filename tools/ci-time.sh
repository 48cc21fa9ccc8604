#!/usr/bin/env bash
# Times `.ci/run` as a new contributor's machine runs it: a fresh clone of the
# committed tree, private empty compiler and lint caches, two CPUs. Prints the wall
# time of the set-up and of each step of `make test`, then the whole run.
#
#   tools/ci-time.sh [--cpus LIST] [--warm] [--keep]
#
# --cpus LIST  the CPUs to run on (taskset syntax; default 0,1)
# --warm       then once more in a new clone with the compiler cache the first
#              run filled: the figures of a warm cache
# --keep       keep the clone and its cache (their folder is printed)
set -euo pipefail
cpus=0,1
warm=0
keep=0
while (($#)); do
  case "$1" in
    --cpus) cpus=$2; shift 2 ;;
    --warm) warm=1; shift ;;
    --keep) keep=1; shift ;;
    *) echo "usage: tools/ci-time.sh [--cpus LIST] [--warm] [--keep]" >&2; exit 2 ;;
  esac
done

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d /tmp/kalvera-ci-time.XXXXXX)"
[ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
# CI finds shared/ beside the clone.
[ -d "$repo/../shared" ] && ln -s "$repo/../shared" "$work/shared"
export CCACHE_DIR="$work/ccache"
# clang-tidy's marks of files found clean (tools/lint.sh) are a cache too.
export KALVERA_LINT_CACHE="$work/lint-cache"
mkdir -p "$CCACHE_DIR" "$KALVERA_LINT_CACHE"

run_once() {
  local label=$1 log="$work/$1.log" start status
  rm -rf "$work/clone"
  git clone -q "$repo" "$work/clone"
  start=$(date +%s)
  set +e
  (cd "$work/clone" && CI=true taskset -c "$cpus" bash .ci/run </dev/null) >"$log" 2>&1
  status=$?
  set -e
  local total=$(($(date +%s) - start))
  echo "== $label ($(nproc --all) CPUs on the machine, run on CPUs $cpus)"
  # make setup has no step line of its own: it is the time before the first step.
  awk -v total="$total" '
    /^make test: .* (took|failed after) [0-9]+ s$/ { step[++n] = $0; sum += $(NF - 1) }
    END {
      printf "  setup and configuration: %d s\n", total - sum
      for (i = 1; i <= n; i++) { sub(/^make test: /, "", step[i]); printf "  %s\n", step[i] }
    }' "$log"
  printf '  whole run: %d min %d s, exit %d (log: %s)\n' $((total / 60)) $((total % 60)) "$status" "$log"
  return "$status"
}

status=0
run_once cold || status=$?
if [ "$warm" = 1 ] && [ "$status" = 0 ]; then
  run_once warm || status=$?
fi
[ "$keep" = 1 ] && echo "kept: $work"
exit "$status"
