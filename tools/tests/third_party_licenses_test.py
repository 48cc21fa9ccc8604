#!/usr/bin/env python3
"""Checks LICENSE-THIRD-PARTY.txt: the file the build put beside the program, and
the generator itself on a small made-up page and package set.

The built file's location, the page's folder and tools/setup.sh come from the
environment (KALVERA_LICENSES_FILE, KALVERA_UI_DIR, KALVERA_SETUP_SCRIPT), as
CTest passes them.
"""

import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "third_party_licenses.py")
SEPARATOR = "\n" + "=" * 78 + "\n"


def load_generator():
    found = importlib.util.spec_from_file_location("third_party_licenses", SCRIPT)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


GENERATOR = load_generator()


def sections_of(text):
    """Title line -> whole section, for every section after the header."""
    parts = text.split(SEPARATOR)
    return {part.split("\n", 1)[0]: part for part in parts[1:]}


def section_starting(sections, prefix):
    found = [body for title, body in sections.items() if title.startswith(prefix)]
    if len(found) != 1:
        raise AssertionError(f"{len(found)} sections start with {prefix!r}")
    return found[0]


def lock_packages(ui_dir):
    """(name, version, folder, dev) of every installed package the lock file lists."""
    with open(os.path.join(ui_dir, "package-lock.json"), encoding="utf-8") as f:
        lock = json.load(f)
    out = []
    for key, entry in lock["packages"].items():
        if key.startswith("node_modules/"):
            name = entry.get("name") or key.split("node_modules/")[-1]
            dev = bool(entry.get("dev") or entry.get("devOptional"))
            out.append((name, entry["version"], os.path.join(ui_dir, key), dev))
    return out


def has_license_file(folder):
    return any(n.lower().startswith(("licen", "copying")) and os.path.isfile(os.path.join(folder, n))
               for n in os.listdir(folder))


class BuiltFile(unittest.TestCase):
    """The file the build wrote into the program's resource folder."""

    @classmethod
    def setUpClass(cls):
        path = os.environ.get("KALVERA_LICENSES_FILE")
        if not path:
            raise unittest.SkipTest("KALVERA_LICENSES_FILE not set (run through ctest)")
        cls.ui_dir = os.environ["KALVERA_UI_DIR"]
        if not os.path.isfile(path):
            raise AssertionError(f"{path} was not built beside the program")
        with open(path, encoding="utf-8") as f:
            cls.text = f.read()
        cls.sections = sections_of(cls.text)

    def test_header_comes_first(self):
        self.assertTrue(self.text.startswith("Kalvera uses the following third-party software."))

    def test_every_production_npm_package_has_a_section_with_its_license(self):
        prod = [p for p in lock_packages(self.ui_dir) if not p[3]]
        self.assertGreater(len(prod), 10)
        for name, version, folder, _ in prod:
            with self.subTest(package=name, version=version):
                body = section_starting(self.sections, f"{name} {version} (")
                self.assertIn(name, self.text.split(SEPARATOR, 1)[0], "missing from the list at the top")
                if has_license_file(folder):
                    self.assertRegex(body, r"--- (?i:licen[cs]e|copying)[^\n]* ---\n\s*\S")
                else:
                    self.assertIn("license text not included in the package", body)

    def test_development_packages_are_left_out(self):
        packages = lock_packages(self.ui_dir)
        prod_names = {p[0] for p in packages if not p[3]}
        dev_only = {p[0] for p in packages if p[3]} - prod_names
        self.assertIn("vite", dev_only)
        for name in dev_only:
            with self.subTest(package=name):
                self.assertFalse([t for t in self.sections if t.startswith(name + " ")])

    def test_known_license_texts(self):
        cases = [
            ("react ", "Permission is hereby granted"),
            ("@fontsource-variable/inter ", "SIL OPEN FONT LICENSE"),
            ("@fontsource/jetbrains-mono ", "SIL OPEN FONT LICENSE"),
            ("echarts ", "Apache License"),
            ("echarts ", "This product includes software developed at"),  # its NOTICE file
            ("elkjs ", "Eclipse Public License"),
        ]
        for prefix, phrase in cases:
            with self.subTest(package=prefix):
                self.assertIn(phrase, section_starting(self.sections, prefix))

    def test_every_native_package_has_its_debian_copyright(self):
        for package in GENERATOR.NATIVE_PACKAGES:
            with self.subTest(package=package):
                body = section_starting(self.sections, package + " ")
                copyright_path = f"/usr/share/doc/{package}/copyright"
                if os.path.isfile(copyright_path):
                    with open(copyright_path, encoding="utf-8", errors="replace") as f:
                        expected = f.read().replace("\r\n", "\n").strip("\n")
                    self.assertIn(expected, body)
                else:
                    self.assertIn(f"copyright file not installed on the build machine; "
                                  f"see https://packages.debian.org/{package}", body)
                if shutil.which("dpkg-query"):
                    version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package], capture_output=True,
                                             text=True).stdout.strip()
                    self.assertTrue(body.startswith(f"{package} {version} ("), body.split("\n", 1)[0])

    def test_native_table_matches_setup(self):
        setup = os.environ.get("KALVERA_SETUP_SCRIPT")
        with open(setup, encoding="utf-8") as f:
            words = set(f.read().split())
        for package in GENERATOR.NATIVE_PACKAGES:
            self.assertIn(package, words)


MIT = "Permission is hereby granted, free of charge, to any person obtaining a copy"
SETUP_SH = "packages=(\n  " + " ".join(GENERATOR.NATIVE_PACKAGES) + "\n)\n"


class Generator(unittest.TestCase):
    """The generator on a made-up page: what it takes, what it leaves out, how it fails."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kalvera-licenses-")
        self.addCleanup(shutil.rmtree, self.root)
        self.ui = os.path.join(self.root, "ui")
        self.doc = os.path.join(self.root, "doc")
        self.setup_sh = os.path.join(self.root, "setup.sh")
        self.write("setup.sh", SETUP_SH)
        self.lock = {
            "": {"name": "page", "dependencies": {"alpha": "1"}},
            "node_modules/alpha": {"version": "1.0.0", "license": "MIT"},
            "node_modules/alpha/node_modules/gamma": {"version": "3.1.0", "license": "Apache-2.0"},
            "node_modules/beta": {"version": "2.0.0", "license": "ISC"},
            "node_modules/devtool": {"version": "9.0.0", "license": "MIT", "dev": True},
            "node_modules/@types/thing": {"version": "1.2.3", "license": "MIT", "devOptional": True},
            "node_modules/delta": {"version": "4.0.0", "license": {"type": "BSD-3-Clause"}},
        }
        self.write("ui/package-lock.json", json.dumps({"lockfileVersion": 3, "packages": self.lock}))
        self.write("ui/node_modules/alpha/LICENSE", "MIT License\r\n\r\n" + MIT + "\r\n")
        self.write("ui/node_modules/alpha/index.js", "")
        self.write("ui/node_modules/alpha/node_modules/gamma/LICENCE.md", "Apache License\nVersion 2.0\n")
        self.write("ui/node_modules/alpha/node_modules/gamma/NOTICE", "Gamma\nCopyright The Gamma Authors\n")
        self.write("ui/node_modules/beta/README.md", "no license here\n")
        self.write("ui/node_modules/delta/licenses/LICENSE-d3", "d3's own license\n")
        self.write("ui/node_modules/devtool/LICENSE", MIT)
        self.write("ui/node_modules/@types/thing/LICENSE", MIT)
        self.write("doc/libfmt-dev/copyright", "Format: https://example.invalid/\nUpstream-Name: fmt\n")

    def write(self, relative, text):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text)

    def run_generator(self, output="out.txt"):
        out = os.path.join(self.root, output)
        result = subprocess.run([sys.executable, SCRIPT, "--ui", self.ui, "--setup", self.setup_sh, "--output", out,
                                 "--doc-root", self.doc], capture_output=True, text=True)
        text = None
        if result.returncode == 0:
            with open(out, encoding="utf-8") as f:
                text = f.read()
        return result, text

    def test_production_packages_with_their_license_files(self):
        result, text = self.run_generator()
        self.assertEqual(result.returncode, 0, result.stderr)
        sections = sections_of(text)
        self.assertIn(MIT, sections["alpha 1.0.0 (MIT)"])
        self.assertNotIn("\r", text)
        gamma = sections["gamma 3.1.0 (Apache-2.0)"]
        self.assertIn("--- LICENCE.md ---\nApache License", gamma)
        self.assertIn("--- NOTICE ---\nGamma\nCopyright The Gamma Authors", gamma)
        self.assertIn("license text not included in the package", sections["beta 2.0.0 (ISC)"])
        self.assertIn("--- licenses/LICENSE-d3 ---\nd3's own license", sections["delta 4.0.0 (BSD-3-Clause)"])
        self.assertNotIn("devtool", text)
        self.assertNotIn("@types/thing", text)

    def test_debian_copyright_or_a_pointer_to_it(self):
        result, text = self.run_generator()
        self.assertEqual(result.returncode, 0, result.stderr)
        sections = sections_of(text)
        fmt = section_starting(sections, "libfmt-dev")
        self.assertIn("Format: https://example.invalid/\nUpstream-Name: fmt", fmt)
        gtk = section_starting(sections, "libgtk-3-dev")
        self.assertIn("copyright file not installed on the build machine; see https://packages.debian.org/libgtk-3-dev",
                      gtk)
        titles = list(sections)
        npm_titles = titles[:4]
        self.assertEqual(npm_titles, sorted(npm_titles))
        self.assertEqual(len(titles), 4 + len(GENERATOR.NATIVE_PACKAGES))

    def test_same_inputs_same_bytes(self):
        _, first = self.run_generator("first.txt")
        # The lock file's order of entries does not matter.
        reordered = dict(reversed(list(self.lock.items())))
        self.write("ui/package-lock.json", json.dumps({"lockfileVersion": 3, "packages": reordered}, indent=2))
        _, second = self.run_generator("second.txt")
        self.assertIsNotNone(first)
        self.assertEqual(first, second)
        self.assertFalse(os.path.exists(os.path.join(self.root, "second.txt.partial")))

    def test_failures_name_their_cause(self):
        cases = [
            ("a library missing from setup.sh", lambda: self.write("setup.sh", SETUP_SH.replace(" libfmt-dev", "")),
             "does not install libfmt-dev"),
            ("a package not installed", lambda: shutil.rmtree(os.path.join(self.ui, "node_modules", "beta")),
             "beta is missing"),
            ("no lock file", lambda: os.remove(os.path.join(self.ui, "package-lock.json")), "package-lock.json"),
        ]
        for label, breakage, message in cases:
            with self.subTest(label):
                self.setUp()
                breakage()
                result, _ = self.run_generator()
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.root, "out.txt")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
