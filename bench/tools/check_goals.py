#!/usr/bin/env python3
"""Checks the Google Benchmark programs' JSON results against bench/goals.txt.

Prints one line per goal (met, MISSED, or not measured) and ends with status 1
when any goal was missed or not measured.

Usage: check_goals.py GOALS RESULT.json...
"""

import json
import operator
import re
import sys

COMPARE = {"<": operator.lt, "<=": operator.le, ">": operator.gt, ">=": operator.ge}
TO_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def read_goals(path):
    goals = []
    with open(path, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split()
            if len(parts) != 4 or parts[2] not in COMPARE:
                sys.exit(f"{path}:{number}: expected NAME FIGURE COMPARISON VALUE")
            goals.append((re.compile(parts[0]), parts[1], parts[2], float(parts[3])))
    return goals


def read_runs(paths):
    runs = []
    for path in paths:
        try:
            with open(path, encoding="utf-8") as text:
                runs.extend(json.load(text).get("benchmarks", []))
        except (OSError, ValueError) as error:
            print(f"check_goals: {path}: {error}")
    return runs


def figure(run, name):
    if name == "real_ms":
        return run["real_time"] * TO_MS[run.get("time_unit", "ns")]
    value = run.get(name)
    return value if isinstance(value, (int, float)) else None


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    goals = read_goals(sys.argv[1])
    runs = [r for r in read_runs(sys.argv[2:]) if r.get("run_type", "iteration") == "iteration"]
    failed = False
    for pattern, name, comparison, limit in goals:
        matched = [r for r in runs if pattern.fullmatch(r.get("name", ""))]
        if not matched:
            print(f"{pattern.pattern}: {name} {comparison} {limit:g}: not measured (MISSED)")
            failed = True
        for run in matched:
            value = None if run.get("error_occurred") else figure(run, name)
            if value is None:
                print(f"{run['name']}: {name} {comparison} {limit:g}: no figure (MISSED)")
                failed = True
            elif COMPARE[comparison](value, limit):
                print(f"{run['name']}: {name} {value:.4g} (goal {comparison} {limit:g}) met")
            else:
                print(f"{run['name']}: {name} {value:.4g} (goal {comparison} {limit:g}) MISSED")
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
