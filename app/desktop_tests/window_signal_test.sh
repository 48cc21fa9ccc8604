#!/usr/bin/env bash
# The real program in its window, as `make run` starts it on a desktop: it
# builds its state over a registry fixture, and SIGTERM ends it cleanly (exit 0,
# "Kalvera beendet", every observation of the session closed).
# Usage: window_signal_test.sh KALVERA_BINARY FIXTURE (under a display and a session bus)
set -euo pipefail
binary=$1
fixture=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run"

XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run" \
    KALVERA_REGISTRY_FIXTURE="$fixture" NO_COLOR=1 "$binary" >"$scratch/out.log" 2>&1 &
pid=$!

for _ in $(seq 1 200); do
    grep -q "Beobachtungen beim Start abgeglichen" "$scratch/out.log" && break
    kill -0 "$pid" 2>/dev/null || { cat "$scratch/out.log"; echo "FAIL: the program ended early"; exit 1; }
    sleep 0.1
done
grep -q "Beobachtungen beim Start abgeglichen" "$scratch/out.log" || { cat "$scratch/out.log"; echo "FAIL: no start"; exit 1; }

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
cat "$scratch/out.log"
[ "$status" -eq 0 ] || { echo "FAIL: exit status $status after SIGTERM"; exit 1; }
grep -q "Kalvera beendet" "$scratch/out.log" || { echo "FAIL: no orderly end"; exit 1; }
if grep -q "kein Bildschirm\|no display" "$scratch/out.log"; then echo "FAIL: ran without its window"; exit 1; fi
db="$scratch/data/org.kalvera.kalvera/kalvera.db"
open=$(sqlite3 "$db" "SELECT count(*) FROM device_observations WHERE disconnected_at_ms IS NULL")
total=$(sqlite3 "$db" "SELECT count(*) FROM device_observations")
[ "$total" -gt 0 ] && [ "$open" -eq 0 ] || { echo "FAIL: observations total=$total open=$open"; exit 1; }
echo "window run ended cleanly on SIGTERM"
