#!/usr/bin/env python3
"""The page's commands while another local process floods the bridge's gate.

Starts the program with --serve on the laptop fixture (soft descriptor limit
1 024, as in a desktop session), lets a separate attacking process hold the
gate, and sends the page's commands for a while: one command a quarter second
over a new connection each, and one over a kept-alive connection. Prints how
many failed (and how) and how long the slowest took.

    tools/gate_flood.py PROGRAM [--attack idle|one-byte|long-heads|none]
                        [--connections N] [--seconds S]

idle        N connections that never send a byte (each re-opened when dropped)
one-byte    the same, each sending one byte first
long-heads  N connections sending a 64 KiB head without its end (no token)

The program's own error output (a sanitizer's report, say) is passed on.
Exit status 1 when a page command failed.
"""
import argparse
import http.client
import json
import os
import re
import resource
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "..", "libs", "macos", "tests", "fixtures", "laptop.json")


def start_program(program, home):
    env = dict(os.environ)
    for key in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(key, None)
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    env.update(
        HOME=home,
        XDG_CONFIG_HOME=os.path.join(home, "config"),
        XDG_DATA_HOME=os.path.join(home, "data"),
        XDG_RUNTIME_DIR=runtime,
        KALVERA_REGISTRY_FIXTURE=os.path.abspath(FIXTURE),
        LANG="en_US.UTF-8",
        LC_ALL="en_US.UTF-8",
    )
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)

    def desktop_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))

    child = subprocess.Popen(
        [program, "--serve"], env=env, stdout=subprocess.PIPE, preexec_fn=desktop_limit
    )
    pattern = re.compile(rb"http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32})")
    deadline = time.monotonic() + 60
    buffer = b""
    while time.monotonic() < deadline:
        line = child.stdout.readline()
        if not line:
            break
        buffer += line
        found = pattern.search(line)
        if found:
            # The log goes on being read, so that a full pipe never holds the program up.
            threading.Thread(target=lambda: [None for _ in child.stdout], daemon=True).start()
            return child, int(found.group(1)), found.group(2).decode()
    child.kill()
    raise SystemExit("the program printed no address:\n" + buffer.decode(errors="replace"))


def attack(port, kind, count, seconds):
    """Runs in its own process: keeps `count` connections of `kind` open."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    head = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"X-Filler: " + b"a" * (64 * 1024 - 60) + b"\r\n"
    selector = selectors.DefaultSelector()
    reopened = 0

    def open_one():
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        selector.register(s, selectors.EVENT_WRITE, "connecting")

    for _ in range(count):
        open_one()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for key, _ in selector.select(0.2):
            s = key.fileobj
            if key.data == "connecting":
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                    selector.unregister(s)
                    s.close()
                    open_one()
                    continue
                try:
                    if kind == "one-byte":
                        s.send(b"G")
                    elif kind == "long-heads":
                        s.send(head)
                except OSError:
                    pass
                selector.modify(s, selectors.EVENT_READ, "open")
                continue
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            if not data:
                selector.unregister(s)
                s.close()
                reopened += 1
                open_one()
    print(f"attacker: {count} {kind} connections held, {reopened} re-opened after the bridge dropped them", flush=True)


def page(port, token, seconds):
    headers = {"X-Kalvera-Token": token, "Content-Type": "application/json"}
    figures = {"new connection": [], "kept alive": []}
    failures = {"new connection": 0, "kept alive": 0}
    reasons = {}
    kept = None
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for how in ("new connection", "kept alive"):
            began = time.monotonic()
            try:
                if how == "new connection":
                    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                else:
                    if kept is None:
                        kept = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                    connection = kept
                connection.request("POST", "/ipc/get_app_info", body="{}", headers=headers)
                response = connection.getresponse()
                body = response.read()
                if response.status != 200 or "version" not in json.loads(body):
                    raise OSError(f"status {response.status}")
                if how == "new connection":
                    connection.close()
            except (OSError, http.client.HTTPException, ValueError) as error:
                failures[how] += 1
                reasons[f"{how}: {type(error).__name__} {error}"] = reasons.get(f"{how}: {type(error).__name__} {error}", 0) + 1
                if how == "kept alive" and kept is not None:
                    kept.close()
                    kept = None
            figures[how].append((time.monotonic() - began) * 1000)
        time.sleep(0.25)
    return figures, failures, reasons


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--attack", default="idle", choices=["idle", "one-byte", "long-heads", "none"])
    parser.add_argument("--connections", type=int, default=1100)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--attacker", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--port", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.attacker:
        attack(args.port, args.attack, args.connections, args.seconds)
        return 0
    home = tempfile.mkdtemp(prefix="kalvera-gate-")
    child, port, token = start_program(args.program, home)
    attacker = None
    try:
        if args.attack != "none":
            attacker = subprocess.Popen(
                [sys.executable, __file__, args.program, "--attacker", "--port", str(port), "--attack", args.attack,
                 "--connections", str(args.connections), "--seconds", str(args.seconds + 5)]
            )
            time.sleep(3)  # the attacker's connections are in place
        figures, failures, reasons = page(port, token, args.seconds)
    finally:
        if attacker is not None:
            attacker.wait()
        child.terminate()
        child.wait()
        shutil.rmtree(home, ignore_errors=True)
    print(f"attack: {args.attack} x {args.connections}, page for {args.seconds:.0f} s")
    failed = False
    for how, times in figures.items():
        times.sort()
        p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
        print(f"  {how:15} {failures[how]} of {len(times)} failed, p99 {p99:.0f} ms, slowest {times[-1]:.0f} ms")
        failed = failed or failures[how] > 0
    for reason, count in sorted(reasons.items()):
        print(f"  {count} x {reason}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
