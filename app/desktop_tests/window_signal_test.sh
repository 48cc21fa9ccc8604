#!/usr/bin/env bash
# The real program in its window, as `make run` starts it on a desktop: it
# builds its state over a registry fixture, and SIGTERM or SIGINT ends it
# cleanly (exit 0, "Kalvera beendet", every observation of the session
# closed), also when a second signal follows the first during the shutdown.
# A second start on the same folders brings the window forward (in window
# mode) or ends at once with its sentence (--serve, or a window start from
# another desktop session), leaving the first alone. SIGHUP (a closed
# terminal) ends it in order like SIGTERM.
# Usage: window_signal_test.sh KALVERA_BINARY FIXTURE (under a display and a session bus)
set -euo pipefail
binary=$1
fixture=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# start_window NAME: the program in its window on folders of its own, until its
# start is done; its pid in $pid.
start_window() {
    local home="$scratch/$1"
    mkdir -p "$home"
    mkdir -m 700 "$home/run"
    # The sentences checked below are the German ones, whatever the machine's language.
    mkdir -p "$home/config/org.kalvera.kalvera"
    printf '[general]\nlanguage = "de"\n' >"$home/config/org.kalvera.kalvera/config.toml"
    XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
        KALVERA_REGISTRY_FIXTURE="$fixture" NO_COLOR=1 "$binary" >"$home/out.log" 2>&1 &
    pid=$!
    for _ in $(seq 1 200); do
        grep -q "Beobachtungen beim Start abgeglichen" "$home/out.log" && break
        kill -0 "$pid" 2>/dev/null || { cat "$home/out.log"; echo "FAIL($1): the program ended early"; exit 1; }
        sleep 0.1
    done
    grep -q "Beobachtungen beim Start abgeglichen" "$home/out.log" || { cat "$home/out.log"; echo "FAIL($1): no start"; exit 1; }
}

# ended_cleanly NAME PID: the program ends with 0, says so, and closed every observation.
ended_cleanly() {
    local home="$scratch/$1"
    local status=0
    wait "$2" || status=$?
    [ "$status" -eq 0 ] || { cat "$home/out.log"; echo "FAIL($1): exit status $status after the signals"; exit 1; }
    grep -q "Kalvera beendet" "$home/out.log" || { cat "$home/out.log"; echo "FAIL($1): no orderly end"; exit 1; }
    if grep -q "kein Bildschirm\|no display" "$home/out.log"; then echo "FAIL($1): ran without its window"; exit 1; fi
    local db="$home/data/org.kalvera.kalvera/kalvera.db"
    local open total
    open=$(sqlite3 "$db" "SELECT count(*) FROM device_observations WHERE disconnected_at_ms IS NULL")
    total=$(sqlite3 "$db" "SELECT count(*) FROM device_observations")
    [ "$total" -gt 0 ] && [ "$open" -eq 0 ] || { echo "FAIL($1): observations total=$total open=$open"; exit 1; }
    echo "ok: $1"
}

# One SIGTERM. (The program blocks its quit signals in every thread; WebKit's
# own processes, started through GLib's posix_spawn, inherit that mask and end
# with the program's connection to them.)
start_window term
kill -TERM "$pid"
ended_cleanly term "$pid"

# SIGTERM twice, 50 ms apart: the second comes during the shutdown.
start_window term-twice
kill -TERM "$pid"
sleep 0.05
kill -TERM "$pid" 2>/dev/null || true
ended_cleanly term-twice "$pid"

# SIGHUP (the terminal closed).
start_window hup
kill -HUP "$pid"
ended_cleanly hup "$pid"

# SIGINT (Ctrl+C), then SIGTERM.
start_window int-term
kill -INT "$pid"
sleep 0.05
kill -TERM "$pid" 2>/dev/null || true
ended_cleanly int-term "$pid"

# A second start on the same folders.
start_window second
first=$pid
home="$scratch/second"
status=0
XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
    KALVERA_REGISTRY_FIXTURE="$fixture" NO_COLOR=1 timeout 30 "$binary" >"$home/window-again.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$home/window-again.log"; echo "FAIL: a second start in a window ended with $status"; exit 1; }
for _ in $(seq 1 100); do
    grep -q "Zweitstart — bestehendes Fenster wird geholt" "$home/out.log" && break
    sleep 0.1
done
grep -q "Zweitstart — bestehendes Fenster wird geholt" "$home/out.log" || { cat "$home/out.log"; echo "FAIL: the first window was not brought forward"; exit 1; }
status=0
XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
    KALVERA_REGISTRY_FIXTURE="$fixture" NO_COLOR=1 timeout 30 "$binary" --serve >"$home/serve-again.log" 2>&1 || status=$?
[ "$status" -eq 3 ] || { cat "$home/serve-again.log"; echo "FAIL: a second start with --serve ended with $status"; exit 1; }
grep -q "Kalvera läuft schon (pid $first) in seinem Fenster; dieser Start endet und ändert nichts." "$home/serve-again.log" \
    || { cat "$home/serve-again.log"; echo "FAIL: the second start did not say why it ended"; exit 1; }
if grep -q "Kalvera startet" "$home/serve-again.log"; then echo "FAIL: the second start logged as if it ran"; exit 1; fi
# A second window start from another desktop session (its own session bus): the
# first window cannot be brought forward from there; the lock still tells.
status=0
XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
    KALVERA_REGISTRY_FIXTURE="$fixture" NO_COLOR=1 timeout 60 dbus-run-session -- "$binary" >"$home/other-session.log" 2>&1 \
    || status=$?
[ "$status" -eq 3 ] || { cat "$home/other-session.log"; echo "FAIL: a second start from another session ended with $status"; exit 1; }
grep -q "Kalvera läuft schon (pid $first) in seinem Fenster; dieser Start endet und ändert nichts." "$home/other-session.log" \
    || { cat "$home/other-session.log"; echo "FAIL: the start from another session did not say why it ended"; exit 1; }
if grep -q "Anwendungszustand\|\[error\]\| ERROR " "$home/other-session.log"; then
    cat "$home/other-session.log"; echo "FAIL: the start from another session wrote an error record"; exit 1
fi
kill -0 "$first" || { echo "FAIL: the first ended"; exit 1; }
kill -TERM "$first"
ended_cleanly second "$first"

echo "window runs ended cleanly on their signals; second starts left the first alone"
