#!/usr/bin/env bash
# clang-tidy over the whole tree (or the files given), with the checks of
# .clang-tidy. Debian's clang-tidy 14 knows C++23 as c++2b and cannot see
# libstdc++ 12's <expected>, so the compile commands of the g++ build are
# rewritten for it: c++2b, and fuzz/expected_compat.hpp forced in as in the
# clang fuzz build. The compiler warnings are g++'s: its -Wconversion leaves out
# the sign changes that clang's includes, so clang is told the same
# (-Wno-sign-conversion). Exit status 1 when any check fires or clang cannot
# compile a file.
#
#   tools/lint.sh <build folder> [files...]
set -euo pipefail
build=${1:?build folder}
shift
root=$(cd "$(dirname "$0")/.." && pwd)
lint_db="$build/lint"
mkdir -p "$lint_db"
python3 - "$build/compile_commands.json" "$lint_db/compile_commands.json" "$root" <<'PY'
import json, re, sys
source, target, root = sys.argv[1:4]
# Where the build compiles files in batches (CMake's unity build), clang-tidy
# checks a batch as the compiler sees it: the headers the batch's files share
# are parsed once for them all, not once each.
def is_batch(f):
    return re.search(r'/Unity/unity_[0-9]+_cxx\.cxx$', f) is not None
entries = []
for e in json.load(open(source)):
    f = e['file']
    if not f.startswith(root + '/') and not is_batch(f):
        continue
    if f.startswith(root + '/build') and not is_batch(f):
        continue  # generated sources (asset table, usb.ids table)
    cmd = e['command'].replace('-std=c++23', '-std=c++2b')
    # The test programs' precompiled header is g++'s, which clang cannot read:
    # each test file includes what it uses itself.
    cmd = re.sub(r' -Winvalid-pch -include \S+/cmake_pch\.hxx(?= )', '', cmd)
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
keys=$(mktemp)
# A file found clean is not checked again while it, every header it includes
# (as the build's own dependency records list them), its compile command, the
# checks and clang-tidy stay the same: each clean run leaves a mark named by
# the hash of all of these in the cache folder.
cache=${KALVERA_LINT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kalvera-lint}
mkdir -p "$cache"
todo_list=$(mktemp)
single_list=$(mktemp)
trap 'rm -f "$out" "$keys" "$todo_list" "$single_list"' EXIT
mkdir -p "$lint_db/single"
python3 - "$build" "$lint_db/compile_commands.json" "$root" "$cache" "$keys" "$single_list" \
  "$lint_db/single/compile_commands.json" "${files[@]}" >"$todo_list" <<'PY'
import hashlib, json, os, re, shlex, subprocess, sys
build, db, root, cache, keys_out, singles_out, single_db, *files = sys.argv[1:]
def local(text):  # the same key in another clone of the repository
    return text.replace(root, '@')
common = hashlib.sha256()
common.update(subprocess.run(['clang-tidy', '--version'], capture_output=True).stdout)
for folder, dirs, names in os.walk(root):
    dirs[:] = sorted(d for d in dirs if d not in ('.git', 'node_modules') and not d.startswith('build'))
    if '.clang-tidy' in names:
        common.update(local(folder).encode() + open(os.path.join(folder, '.clang-tidy'), 'rb').read())
common.update(open(os.path.join(root, 'fuzz/expected_compat.hpp'), 'rb').read())
entries = json.load(open(db))
commands = {e['file']: e['command'] for e in entries}
directories = {e['file']: e['directory'] for e in entries}
# A file the build compiles in a batch is checked with the rest of its batch.
batch_of, members = {}, {}
for batch in commands:
    if batch.endswith('_cxx.cxx') and '/Unity/' in batch:
        members[batch] = re.findall(r'^#include "([^"]+)"', open(batch).read(), re.M)
        for included in members[batch]:
            batch_of[included] = batch
files = list(dict.fromkeys(batch_of.get(os.path.abspath(f), f) for f in files))
# ninja -t deps: "<object>: #deps N, ..." followed by the indented dependency paths.
deps, current = {}, None
dump = subprocess.run(['ninja', '-C', build, '-t', 'deps'], capture_output=True, text=True).stdout
for line in dump.splitlines():
    if line and not line[0].isspace():
        current = line.split(':', 1)[0] if '(VALID)' in line else None
        if current: deps[current] = []
    elif current and line.strip():
        deps[current].append(line.strip())
hashed = {}
def content(path):
    if path not in hashed:
        try:
            hashed[path] = hashlib.sha256(open(path, 'rb').read()).hexdigest()
        except OSError:
            hashed[path] = 'missing'
    return hashed[path]
checked = []
with open(keys_out, 'w') as keys:
    for f in files:
        command = commands.get(os.path.abspath(f))
        words = shlex.split(command) if command else []
        obj = words[words.index('-o') + 1] if '-o' in words else None
        if obj is None or obj not in deps:
            print(f)  # not built: no record of its headers, so always checked
            checked.append(f)
            continue
        h = common.copy()
        h.update(local(command).encode())
        for d in deps[obj]:
            path = os.path.join(build, d)
            h.update(local(os.path.abspath(path)).encode() + content(path).encode())
        key = h.hexdigest()
        if os.path.exists(os.path.join(cache, key)):
            continue
        keys.write(key + '\n')
        print(f)
        checked.append(f)
# Two checks look only at the declarations of the file clang-tidy was given
# (the batch's own file, which holds nothing but includes): unused
# using-declarations and namespace aliases. Each file of a batch being checked
# that has either is checked for them on its own as well; a file with neither
# cannot have their findings. The pattern takes in more than it must (any
# `using` that is not a using-directive, any alias), never less.
declares = re.compile(r'\busing\b(?!\s+namespace\b)[^=;]*(;|$)|\bnamespace\s+\w+\s*=', re.M)
singles = []
for batch in (f for f in checked if f in members):
    for member in members[batch]:
        if declares.search(open(member, encoding='utf-8', errors='replace').read()):
            singles.append({'directory': directories[batch],
                            'command': commands[batch].replace(' -c ' + batch, ' -c ' + member),
                            'file': member})
json.dump(singles, open(single_db, 'w'), indent=1)
with open(singles_out, 'w') as out_list:
    out_list.writelines(e['file'] + '\n' for e in singles)
PY
mapfile -t todo <"$todo_list"
if [ ${#todo[@]} -gt 0 ]; then
  set +e
  run-clang-tidy -quiet -j "$jobs" -p "$lint_db" -extra-arg=-Wno-unknown-warning-option \
    -extra-arg=-Wno-sign-conversion "${todo[@]}" 2>&1 | sed -e "s/\x1b\[[0-9;]*m//g" >"$out"
  status=${PIPESTATUS[0]}
  set -e
  # Stopped by a signal: what it did not reach was not checked.
  if [ "$status" -gt 128 ]; then
    echo "lint: clang-tidy was stopped (status $status)"
    exit 1
  fi
fi
mapfile -t singles <"$single_list"
if [ ${#singles[@]} -gt 0 ]; then
  set +e
  run-clang-tidy -quiet -j "$jobs" -p "$lint_db/single" -checks='-*,misc-unused-using-decls,misc-unused-alias-decls' \
    -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-sign-conversion "${singles[@]}" 2>&1 |
    sed -e "s/\x1b\[[0-9;]*m//g" >>"$out"
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" -gt 128 ]; then
    echo "lint: clang-tidy was stopped (status $status)"
    exit 1
  fi
fi
# Only our findings count: warnings and errors in the project's own files.
if grep -E "^$root/(libs|app|bench|fuzz)/[^:]+:[0-9]+:[0-9]+: (warning|error):" "$out" | sort -u >"$out.found"; [ -s "$out.found" ]; then
  cat "$out.found"
  echo "lint: $(wc -l <"$out.found") findings"
  rm -f "$out.found"
  exit 1
fi
rm -f "$out.found"
# A file clang could not compile was not checked: that fails the lint too
# (its errors name no file of ours when, say, a forced header cannot be read).
if grep -q '^Error while processing ' "$out"; then
  grep -E '^(Error while processing |error: )' "$out" | sort -u
  echo "lint: clang-tidy could not compile some files (above), so they were not checked"
  exit 1
fi
while read -r key; do : >"$cache/$key"; done <"$keys"
echo "lint: clean (${#files[@]} files asked for; ${#todo[@]} translation units checked, ${#singles[@]} files of their batches" \
  "on their own for unused declarations; the others unchanged since a clean run)"
