#!/usr/bin/env bash
# Runs fuzz targets of a fuzz build (make test-fuzz), each from its seeds and
# the inputs earlier runs kept, for about FUZZ_SECONDS (default 2) plus its
# start. A crash, a sanitizer report, a broken invariant, a time-out (5 s for
# one input) or a leak fails; the input that did it is kept in
# <build>/fuzz/artifacts.
#
#   fuzz/run.sh <build folder> [target...]     (default: every target built)
set -euo pipefail
build=${1:?usage: fuzz/run.sh <build folder> [target...]}
shift
dir=$build/fuzz
seconds=${FUZZ_SECONDS:-2}
if (($#)); then
  targets=("$@")
else
  targets=()
  for bin in "$dir"/bin/fuzz_*; do targets+=("${bin##*/fuzz_}"); done
fi
mkdir -p "$dir/artifacts" "$dir/logs"
for t in "${targets[@]}"; do
  bin=$dir/bin/fuzz_$t
  [ -x "$bin" ] || { echo "fuzz_$t: no such target in $dir/bin"; exit 1; }
  read -r -a options <"$dir/options/$t"
  log=$dir/logs/$t.log
  mkdir -p "$dir/work/$t"
  start=$SECONDS
  if ! "$bin" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 "${options[@]}" \
    -artifact_prefix="$dir/artifacts/$t-" "$dir/work/$t" "$dir/seeds/$t" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz_$t: FAILED after $((SECONDS - start)) s (input kept in $dir/artifacts, log in $log)"
    exit 1
  fi
  echo "fuzz_$t: $(grep -E '^Done' "$log" || true) ($((SECONDS - start)) s in all)"
done
