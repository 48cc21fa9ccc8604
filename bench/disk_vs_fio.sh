#!/usr/bin/env bash
# Compares the disk benchmark's figures with fio's on the very same test file:
# the probe creates and fills the file as the application does and keeps it
# open; fio measures that file through /proc/<pid>/fd/<n>. Both bypass the page
# cache (O_DIRECT), use the plan's block sizes (1 MiB sequential, 4 KiB random)
# with one request at a time (queue depth 1), and measure every point for about
# 5 s (the probe repeats the application's point, fio runs time-based), so that
# a sequential point is no longer one pass of a tenth of a second. Writes are
# flushed alike: the application's point is one pass over the file ended by an
# fsync, so fio flushes after every pass too (and at its end), and both times
# include those flushes. A fio run that flushed only once at the end of its 5 s
# measured another thing: on a disk with a write-back cache below it (a
# virtual machine's disk) that alone moved the sequential write figure by a
# third, up or down with how busy the cache below was.
#
# Each pair runs ours and fio side by side and fio once more beside that fio
# run: ours/fio is the figure judged, fio/fio is the disk's own spread in the
# same minutes. The order turns over from pair to pair (ours, fio, fio again;
# then fio again, fio, ours), so that a busy machine weighs on all alike. For
# each point the medians and the spreads (lowest–highest) of both ratios are
# reported. A point whose fio/fio ratios all lie within 0.90–1.10 is judged:
# it fails when the median of ours/fio lies outside 0.90–1.10. A point where
# fio does not even agree with itself that closely is reported as "disk too
# noisy to judge" and neither passes nor fails. Ends with status 1 when a
# judged point fails, 0 otherwise (also when the disk was too noisy for every
# point: the last line says so).
#
# Usage: disk_vs_fio.sh PROBE FOLDER [FILE_MIB]   (PAIRS=5 by default, at least 5;
#        FILE_MIB 256 by default, the application's test file)
set -euo pipefail

probe=$1
folder=$2
mib=${3:-256}
pairs=${PAIRS:-5}
bytes=$((mib * 1024 * 1024))

if ! command -v fio >/dev/null; then
  echo "disk_vs_fio: fio is missing (make setup installs it)" >&2
  exit 1
fi
if ((pairs < 5)); then
  echo "disk_vs_fio: at least 5 pairs are needed for a median and its spread" >&2
  exit 1
fi
mkdir -p "$folder"

points=(seq-read:large rand-read:small seq-write:large rand-write:small)
declare -A fio_args=([seq-read:large]="read 1M" [rand-read:small]="randread 4k" [seq-write:large]="write 1M"
  [rand-write:small]="randwrite 4k")

coproc PROBE { exec "$probe" "$folder" "$bytes" -; }
probe_pid=$PROBE_PID
trap 'kill "$probe_pid" 2>/dev/null || true; wait "$probe_pid" 2>/dev/null || true' EXIT

bypassed=
file=
while read -r key value <&"${PROBE[0]}"; do
  case $key in
    cache_bypassed) bypassed=$value ;;
    file)
      file=$value
      break
      ;;
  esac
done
if [[ -z $file ]]; then
  echo "disk_vs_fio: the probe did not open its test file" >&2
  exit 1
fi
if [[ $bypassed != yes ]]; then
  echo "disk_vs_fio: $folder does not take O_DIRECT; the comparison needs it" >&2
  exit 1
fi

ours_rate() {  # point → bytes per second
  local name moved ms rate
  echo "$1" >&"${PROBE[1]}"
  read -r name moved ms rate <&"${PROBE[0]}"
  echo "$rate"
}

fio_rate() {  # rw bs → bytes per second
  local rw=$1 bs=$2 field flush=()
  case $rw in
    read | randread) field=7 ;;
    *)
      field=48
      # One flush per pass over the file, as the application's write point ends.
      flush=(--fsync=$((bytes / $(numfmt --from=iec "${bs^^}"))) --end_fsync=1)
      ;;
  esac
  fio --name=kalvera --filename="$file" --size="$bytes" --bs="$bs" --rw="$rw" --direct=1 --ioengine=psync \
    --iodepth=1 --time_based --runtime=5 "${flush[@]}" --fallocate=none --invalidate=1 --minimal |
    awk -F';' -v f="$field" '{ printf "%.0f\n", $f * 1024 }'
}

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
lowest() { tr ' ' '\n' | grep -v '^$' | sort -g | head -n1; }
highest() { tr ' ' '\n' | grep -v '^$' | sort -g | tail -n1; }

ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", (b > 0 ? a / b : 0) }'; }
inside() { awk -v lo="$1" -v hi="$2" 'BEGIN { exit !(lo >= 0.9 && hi <= 1.1) }'; }

declare -A ours theirs ratios disk
for ((pair = 1; pair <= pairs; pair++)); do
  for point in "${points[@]}"; do
    # shellcheck disable=SC2086
    if ((pair % 2)); then
      mine=$(ours_rate "$point")
      other=$(fio_rate ${fio_args[$point]})
      again=$(fio_rate ${fio_args[$point]})
    else
      again=$(fio_rate ${fio_args[$point]})
      other=$(fio_rate ${fio_args[$point]})
      mine=$(ours_rate "$point")
    fi
    ours[$point]+=" $mine"
    theirs[$point]+=" $other"
    ratios[$point]+=" $(ratio_of "$mine" "$other")"
    disk[$point]+=" $(ratio_of "$again" "$other")"
  done
done

echo "disk benchmark vs fio: one ${mib} MiB test file in $folder, O_DIRECT, queue depth 1, writes flushed every pass, about 5 s a point, $pairs pairs"
printf '%-18s %10s %10s %7s %15s %8s %15s  %s\n' point "ours MB/s" "fio MB/s" "ours/fio" "spread" "fio/fio" "spread" verdict
status=0
judged=0
for point in "${points[@]}"; do
  mine=$(median <<<"${ours[$point]}")
  other=$(median <<<"${theirs[$point]}")
  ratio=$(median <<<"${ratios[$point]}")
  own=$(median <<<"${disk[$point]}")
  own_lo=$(lowest <<<"${disk[$point]}")
  own_hi=$(highest <<<"${disk[$point]}")
  if ! inside "$own_lo" "$own_hi"; then
    verdict="disk too noisy to judge"
  elif inside "$ratio" "$ratio"; then
    verdict="within 0.90–1.10"
    judged=$((judged + 1))
  else
    verdict="OUTSIDE 0.90–1.10"
    judged=$((judged + 1))
    status=1
  fi
  printf '%-18s %10.1f %10.1f %8.3f %7.3f–%-7.3f %8.3f %7.3f–%-7.3f  %s\n' "$point" "$(awk -v a="$mine" 'BEGIN{print a/1e6}')" \
    "$(awk -v b="$other" 'BEGIN{print b/1e6}')" "$ratio" "$(lowest <<<"${ratios[$point]}")" \
    "$(highest <<<"${ratios[$point]}")" "$own" "$own_lo" "$own_hi" "$verdict"
done
if ((judged == 0)); then
  echo "disk too noisy to judge: fio's own figures spread wider than 0.90–1.10 at every point; run it again on a quiet disk"
elif ((judged < ${#points[@]})); then
  echo "judged $judged of ${#points[@]} points; the others: disk too noisy to judge"
fi
exit "$status"
