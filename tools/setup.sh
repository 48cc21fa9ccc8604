#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Kalvera needs.
# Cheap when everything is there already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache mold pkg-config git
  clang clang-format clang-tidy libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libspdlog-dev libtomlplusplus-dev
  libsqlite3-dev sqlite3 libasio-dev libbrotli-dev libsodium-dev libcpp-httplib-dev
  libmstch-dev libboost-dev python3 python3-html5lib
  libcurl4-openssl-dev libglib2.0-dev openssl
  usb.ids
  chromium
  fio
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  libharfbuzz-dev zlib1g-dev
  # The faces the print view binds the reports' families to, and the whole
  # font set of the tests that draw text (tools/fonts/test-fonts.conf); the
  # URW faces are the CFF fonts most printing machines have, for the print
  # tests' row that resolves the reports' families to them.
  fonts-dejavu-core fontconfig fonts-urw-base35
  xvfb xauth dbus-daemon
  poppler-utils
)

# Node.js and npm build the web front end. Machines of this kind come with them
# (NodeSource's nodejs, which carries npm); elsewhere Debian's packages stand in.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi

# The web front end's npm packages, exactly as locked; skipped while the installed
# tree matches the lock file.
ui_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/ui"
lock_sum="$(sha256sum "$ui_dir/package-lock.json" | cut -d' ' -f1)"
stamp="$ui_dir/node_modules/.kalvera-lock"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
  node_major="$(node -p 'process.versions.node.split(".")[0]')"
  if [ "$node_major" -lt 20 ]; then
    echo "setup: the web front end needs Node.js 20.19 or newer (found $(node --version))" >&2
    exit 1
  fi
  echo "setup: installing the web front end's npm packages"
  (cd "$ui_dir" && npm ci --no-audit --no-fund --loglevel=error)
  echo "$lock_sum" >"$stamp"
else
  echo "setup: npm packages present"
fi
