#!/usr/bin/env bash
# clang-tidy over the whole tree (or the files given), with the checks of
# .clang-tidy. Debian's clang-tidy 14 knows C++23 as c++2b and cannot see
# libstdc++ 12's <expected>, so the compile commands of the g++ build are
# rewritten for it: c++2b, and fuzz/expected_compat.hpp forced in as in the
# clang fuzz build. The compiler warnings are g++'s: its -Wconversion leaves out
# the sign changes that clang's includes, so clang is told the same
# (-Wno-sign-conversion). Exit status 1 when any check fires.
#
#   tools/lint.sh <build folder> [files...]
set -euo pipefail
build=${1:?build folder}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
lint_db="$build/lint"
mkdir -p "$lint_db"
python3 - "$build/compile_commands.json" "$lint_db/compile_commands.json" "$root" <<'PY'
import json, sys
source, target, root = sys.argv[1:4]
entries = []
for e in json.load(open(source)):
    f = e['file']
    if '/build' in f.replace(root, '', 1).split('/')[1:2][0:1] or not f.startswith(root + '/'):
        continue
    if f.startswith(root + '/build'):
        continue  # generated sources (asset table, usb.ids table)
    cmd = e['command'].replace('-std=c++23', '-std=c++2b')
    cmd = cmd.replace(' -c ', f' -include {root}/fuzz/expected_compat.hpp -U__cpp_if_consteval -c ', 1)
    entries.append({'directory': e['directory'], 'command': cmd, 'file': f})
json.dump(entries, open(target, 'w'), indent=1)
PY
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(cd "$root" && git ls-files 'libs/*.cpp' 'app/*.cpp' 'bench/*.cpp' | sed "s#^#$root/#")
fi
jobs=${JOBS:-$(nproc)}
if ! command -v run-clang-tidy >/dev/null; then
  echo "lint: run-clang-tidy is missing (make setup installs clang-tidy)"
  exit 1
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
run-clang-tidy -quiet -j "$jobs" -p "$lint_db" -extra-arg=-Wno-unknown-warning-option \
  -extra-arg=-Wno-sign-conversion "${files[@]}" 2>&1 | sed -e "s/\x1b\[[0-9;]*m//g" >"$out" || true
# Only our findings count: warnings and errors in the project's own files.
if grep -E "^$root/(libs|app|bench|fuzz)/[^:]+:[0-9]+:[0-9]+: (warning|error):" "$out" | sort -u >"$out.found"; [ -s "$out.found" ]; then
  cat "$out.found"
  echo "lint: $(wc -l <"$out.found") findings"
  rm -f "$out.found"
  exit 1
fi
rm -f "$out.found"
echo "lint: clean ($(printf '%s\n' "${files[@]}" | wc -l) files)"
