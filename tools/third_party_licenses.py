#!/usr/bin/env python3
"""Writes LICENSE-THIRD-PARTY.txt, the notices of everything Kalvera ships that others wrote.

Two sources, both as the build really uses them:
- the npm packages built into the page: the production part of ui/package-lock.json
  (neither development-only nor optional-for-development), with the license files
  each package carries in ui/node_modules;
- the C/C++ libraries and data the program links or compiles in: the table below,
  each with the version dpkg reports and Debian's copyright file of the package.

The output depends on nothing but these inputs: sorted, no dates.
Python 3 standard library only.

Usage: third_party_licenses.py --ui UI_DIR --setup tools/setup.sh --output FILE
       [--doc-root /usr/share/doc]
"""

import argparse
import json
import os
import re
import subprocess
import sys

# The Debian packages (as tools/setup.sh installs them) whose code or data ends
# up in the `kalvera` executable, and what the program uses each for. A new
# dependency is one more line here.
NATIVE_PACKAGES = {
    "libasio-dev": "asio: the event loop and the thread pool",
    "libayatana-appindicator3-dev": "Ayatana AppIndicator: the tray icon",
    "libboost-dev": "Boost.Variant, compiled in through mstch's interface",
    "libbrotli-dev": "Brotli: the compressed page carried inside the program",
    "libcpp-httplib-dev": "cpp-httplib: the loopback HTTP bridge between page and program",
    "libcurl4-openssl-dev": "libcurl: the update check over HTTPS",
    "libfmt-dev": "{fmt}: text formatting",
    "libglib2.0-dev": "GLib and GIO: main loop, D-Bus access to udisks2",
    "libgtk-3-dev": "GTK 3: the window",
    "libharfbuzz-dev": "HarfBuzz: cutting the fonts of printed PDFs down to the glyphs they show",
    "libmstch-dev": "mstch: the mustache templates of the HTML reports",
    "libnotify-dev": "libnotify: desktop notifications",
    "libsodium-dev": "libsodium: update signatures and keyed hashes of masked ids",
    "libspdlog-dev": "spdlog: the log",
    "libsqlite3-dev": "SQLite: the history database",
    "libtomlplusplus-dev": "toml++: reading TOML settings",
    "libwebkit2gtk-4.1-dev": "WebKitGTK: the web view that shows the page",
    "nlohmann-json3-dev": "JSON for Modern C++: reading and writing JSON",
    "zlib1g-dev": "zlib: the compressed streams of printed PDFs",
    "usb.ids": "the public USB ID list: vendor and product names, compiled into the program",
}

SEPARATOR = "=" * 78
NO_NPM_LICENSE = "license text not included in the package"
NO_COPYRIGHT_FILE = "copyright file not installed on the build machine; see https://packages.debian.org/{}"

# The files a package's authors put their license and notices in.
LICENSE_FILE = re.compile(r"^(licen[cs]e|copying|notice)([-._].*)?$", re.IGNORECASE)
LICENSE_FOLDER = re.compile(r"^licen[cs]es$", re.IGNORECASE)


class Failure(Exception):
    pass


def read_text(path):
    with open(path, "rb") as f:
        data = f.read()
    text = data.decode("utf-8", errors="replace").replace("\r\n", "\n").replace("\r", "\n")
    return text.strip("\n")


def package_name(key, entry):
    """The npm name of a lock entry: its own "name", else the path after the last node_modules/."""
    if entry.get("name"):
        return entry["name"]
    return key.rsplit("node_modules/", 1)[1]


def production_packages(ui_dir):
    """(name, version, license, folder) of every package the page's production build can use."""
    lock_path = os.path.join(ui_dir, "package-lock.json")
    try:
        with open(lock_path, encoding="utf-8") as f:
            lock = json.load(f)
    except (OSError, ValueError) as e:
        raise Failure(f"cannot read {lock_path}: {e}")
    packages = lock.get("packages")
    if not isinstance(packages, dict):
        raise Failure(f"{lock_path} has no \"packages\" (lockfileVersion 2 or newer is needed)")
    found = []
    for key, entry in packages.items():
        if not key.startswith("node_modules/") or entry.get("dev") or entry.get("devOptional"):
            continue
        if entry.get("link"):
            raise Failure(f"{lock_path}: {key} is a link, not a package")
        lic = entry.get("license")
        if isinstance(lic, dict):
            lic = lic.get("type")
        found.append((package_name(key, entry), entry.get("version", ""), lic or "not stated",
                      os.path.join(ui_dir, *key.split("/"))))
    return found


def license_files(folder):
    """The license and notice files of an installed npm package, as (relative name, text), sorted."""
    if not os.path.isdir(folder):
        raise Failure(f"{folder} is missing: install the page's packages (make setup)")
    files = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path) and LICENSE_FILE.match(name):
            files.append((name, read_text(path)))
        elif os.path.isdir(path) and LICENSE_FOLDER.match(name):
            for inner in sorted(os.listdir(path)):
                if os.path.isfile(os.path.join(path, inner)):
                    files.append((f"{name}/{inner}", read_text(os.path.join(path, inner))))
    return files


def npm_sections(ui_dir):
    sections = {}
    for name, version, lic, folder in production_packages(ui_dir):
        files = license_files(folder)
        lines = [f"{name} {version} ({lic})", "npm package, built into the page", ""]
        if files:
            for file_name, text in files:
                lines += [f"--- {file_name} ---", text, ""]
        else:
            lines += [NO_NPM_LICENSE, ""]
        # A package nested twice at the same version carries the same files: listed once.
        sections[(name, version)] = "\n".join(lines)
    return [sections[k] for k in sorted(sections)]


def installed_by_setup(setup_path):
    try:
        text = read_text(setup_path)
    except OSError as e:
        raise Failure(f"cannot read {setup_path}: {e}")
    text = re.sub(r"#[^\n]*", "", text)
    return set(re.findall(r"[A-Za-z0-9][A-Za-z0-9.+-]*", text))


def debian_version(package):
    """The installed version, or None where dpkg is missing or does not know the package."""
    try:
        result = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package], capture_output=True, text=True,
                                check=False)
    except OSError:
        return None
    version = result.stdout.strip()
    return version if result.returncode == 0 and version else None


def native_sections(setup_path, doc_root):
    installed = installed_by_setup(setup_path)
    missing = sorted(p for p in NATIVE_PACKAGES if p not in installed)
    if missing:
        raise Failure(f"{setup_path} does not install {', '.join(missing)}: add them there or drop them here")
    sections = []
    for package in sorted(NATIVE_PACKAGES):
        version = debian_version(package)
        title = f"{package} {version}" if version else package
        lines = [f"{title} ({NATIVE_PACKAGES[package]})", "Debian package, linked or compiled into the program", ""]
        copyright_path = os.path.join(doc_root, package, "copyright")
        if os.path.isfile(copyright_path):
            lines += ["--- Debian copyright file ---", read_text(copyright_path), ""]
        else:
            lines += [NO_COPYRIGHT_FILE.format(package), ""]
        sections.append("\n".join(lines))
    return sections


HEADER = """Kalvera uses the following third-party software. Each section below names one
component, its version and its license, followed by the license and copyright
texts it comes with. The page's components are npm packages; the program's
libraries and data are named by their Debian packages.
"""


def render(ui_dir, setup_path, doc_root):
    npm = npm_sections(ui_dir)
    native = native_sections(setup_path, doc_root)
    contents = [HEADER, "Page (npm packages):"]
    contents += ["  " + s.split("\n", 1)[0] for s in npm]
    contents += ["", "Program (Debian packages):"]
    contents += ["  " + s.split("\n", 1)[0] for s in native]
    out = "\n".join(contents) + "\n"
    for section in npm + native:
        out += "\n" + SEPARATOR + "\n" + section
    return out


def main(argv):
    parser = argparse.ArgumentParser(description="Writes LICENSE-THIRD-PARTY.txt.")
    parser.add_argument("--ui", required=True, help="the page's folder (package-lock.json, node_modules)")
    parser.add_argument("--setup", required=True, help="tools/setup.sh")
    parser.add_argument("--output", required=True)
    parser.add_argument("--doc-root", default="/usr/share/doc", help="where Debian keeps the copyright files")
    args = parser.parse_args(argv)
    try:
        text = render(args.ui, args.setup, args.doc_root)
    except Failure as e:
        print(f"third_party_licenses: {e}", file=sys.stderr)
        return 1
    # Written beside and renamed: an interrupted build leaves no half file behind.
    partial = args.output + ".partial"
    with open(partial, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(partial, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
