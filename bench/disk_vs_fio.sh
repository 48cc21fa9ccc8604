#!/usr/bin/env bash
# Compares the disk benchmark's figures with fio's on the same file system:
# sequential 1 MiB and random 4 KiB reads and writes, each bypassing the page
# cache (O_DIRECT), one request at a time, writes ended by fsync. Prints both
# rates and their ratio; a ratio outside 0.90–1.10 is marked. Set STRICT=1 to
# fail on such a ratio.
#
# Usage: disk_vs_fio.sh PROBE FOLDER [FILE_MIB]   (ROUNDS=5 by default)
set -euo pipefail

probe=$1
folder=$2
mib=${3:-128}
rounds=${ROUNDS:-5}
bytes=$((mib * 1024 * 1024))

if ! command -v fio >/dev/null; then
  echo "disk_vs_fio: fio is missing (make setup installs it)" >&2
  exit 1
fi
mkdir -p "$folder"
trap 'rm -f "$folder/fio.tmp" "$folder/Kalvera-Benchmark.tmp"' EXIT

points=(seq-read:large rand-read:small seq-write:large rand-write:small)
declare -A fio_args=([seq-read:large]="read 1M" [rand-read:small]="randread 4k" [seq-write:large]="write 1M"
  [rand-write:small]="randwrite 4k")
declare -A ours theirs

# fio lays its file out once and reuses it for every job.
fio_rate() {  # rw bs → bytes per second (the final fsync of a write counts, as in ours)
  local rw=$1 bs=$2 field
  case $rw in read | randread) field=7 ;; *) field=48 ;; esac
  fio --name=kalvera --directory="$folder" --filename=fio.tmp --size="${mib}M" --bs="$bs" --rw="$rw" \
    --direct=1 --ioengine=psync --iodepth=1 --runtime=5 --end_fsync=1 --minimal |
    awk -F';' -v f="$field" '{ printf "%.0f\n", $f * 1024 }'
}

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The machine may be busy: each point runs in turns, ours then fio's, and the
# median of the rounds' rates and of the rounds' ratios are reported.
declare -A ratios
for ((round = 1; round <= rounds; round++)); do
  for point in "${points[@]}"; do
    mine=
    while read -r name moved ms rate; do
      [[ $name == cache_bypassed ]] && { bypassed=$moved; continue; }
      mine=$rate
    done < <("$probe" "$folder" "$bytes" "$point")
    # shellcheck disable=SC2086
    other=$(fio_rate ${fio_args[$point]})
    ours[$point]+=" $mine"
    theirs[$point]+=" $other"
    ratios[$point]+=" $(awk -v a="$mine" -v b="$other" 'BEGIN { printf "%.4f", (b > 0 ? a / b : 0) }')"
  done
done

echo "disk benchmark vs fio: ${mib} MiB file in $folder, median of $rounds rounds (page cache bypassed: ${bypassed:-?})"
printf '%-18s %14s %14s %7s\n' point "ours MB/s" "fio MB/s" ratio
status=0
for point in "${points[@]}"; do
  mine=$(median <<<"${ours[$point]}")
  other=$(median <<<"${theirs[$point]}")
  ratio=$(median <<<"${ratios[$point]}")
  flag=$(awk -v r="$ratio" 'BEGIN { print (r >= 0.9 && r <= 1.1) ? "" : "outside-10%" }')
  printf '%-18s %14.1f %14.1f %7.3f %s\n' "$point" "$(awk -v a="$mine" 'BEGIN{print a/1e6}')" \
    "$(awk -v b="$other" 'BEGIN{print b/1e6}')" "$ratio" "$flag"
  [[ -n $flag ]] && status=1
done
if [[ $status -ne 0 && ${STRICT:-0} == 1 ]]; then exit 1; fi
exit 0
