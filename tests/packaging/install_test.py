#!/usr/bin/env python3
"""`cmake --install` into a temporary DESTDIR: the files land where a desktop looks for them,
pass the desktop's own validators, name each other and the installed program, and the installed
program starts and serves its embedded interface with no display and no source tree."""
import argparse
import os
import queue
import re
import signal
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.request
import xml.etree.ElementTree as ET
from pathlib import Path

ARGS = None
# A space in the prefix: the menu entry must quote the program's path.
PREFIX = "/opt/Corvalith Games"
MENU_SIZES = {48, 64, 128, 256}


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def desktop_keys(text):
    keys = {}
    for line in text.splitlines()[1:]:
        if line and not line.startswith("#"):
            k, _, v = line.partition("=")
            keys[k] = v
    return keys


def unescape_string(value):
    """A key file's string escapes (\\s \\n \\t \\r \\\\)."""
    table = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    return re.sub(r"\\(.)", lambda m: table.get(m.group(1), "\\" + m.group(1)), value)


def exec_args(value):
    """The Exec key's arguments as a desktop reads them: quoted ones unescaped, %% a %."""
    args = re.findall(r'"((?:[^"`$\\]|\\["`$\\])*)"|(\S+)', unescape_string(value))
    return [(re.sub(r'\\(["`$\\])', r"\1", quoted) if quoted else plain).replace("%%", "%")
            for quoted, plain in args]


def png_size(path):
    head = path.read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", f"{path} is not a PNG"
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def help_sections(text):
    """{"Options": [(name, text)], "Environment": [...]}: a heading, then one indented line each."""
    out, current = {}, None
    for line in text.splitlines():
        if m := re.fullmatch(r"(\w+):", line):
            current = out.setdefault(m.group(1), [])
        elif current is not None and line.startswith("  "):
            current.append(tuple(re.split(r"\s{2,}", line.strip(), maxsplit=1)))
    return out


def man_sections(page):
    """The same from the man page's OPTIONS and ENVIRONMENT: .TP, .B name, its text."""
    def plain(roff):
        return re.sub(r"\\(.)", lambda m: {"-": "-", "e": "\\", "&": ""}.get(m.group(1), m.group(0)), roff)
    out = {}
    for title, body in re.findall(r"^\.SH (\w+)\n(.*?)(?=^\.SH |\Z)", page, re.M | re.S):
        if title in ("OPTIONS", "ENVIRONMENT"):
            items = re.findall(r"^\.TP\n\.B (.*)\n(.*)$", body, re.M)
            out[title.capitalize()] = [(plain(n), plain(t)) for n, t in items]
    return out


def readme_variables(readme):
    """The rows of the README's table of variables."""
    section = readme.split("## Command line and environment", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"^\| `([^`]+)` \| (.*) \|$", section, re.M)


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="corvalith-install-")
        cls.stage = Path(cls.tmp.name) / "stage"
        r = run([ARGS.cmake, "--install", ARGS.build, "--prefix", PREFIX],
                env={**os.environ, "DESTDIR": str(cls.stage)})
        if r.returncode != 0:
            raise AssertionError(f"cmake --install failed ({r.returncode}):\n{r.stdout}{r.stderr}")
        cls.root = cls.stage / PREFIX.lstrip("/")
        cls.desktop = cls.root / "share/applications" / f"{ARGS.id}.desktop"
        cls.metainfo = cls.root / "share/metainfo" / f"{ARGS.id}.metainfo.xml"
        cls.program = cls.root / "bin/corvalith"
        cls.man_page = cls.root / "share/man/man1/corvalith.1"

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_files_are_where_the_desktop_looks_and_nothing_else(self):
        files = sorted(p.relative_to(self.stage).as_posix() for p in self.stage.rglob("*") if not p.is_dir())
        prefix = PREFIX.lstrip("/") + "/"
        icon = re.compile(rf"share/icons/hicolor/(\d+)x\1/apps/{re.escape(ARGS.id)}\.png")
        sizes = set()
        for f in files:
            self.assertTrue(f.startswith(prefix), f"{f} is outside the prefix")
            rel = f[len(prefix):]
            if m := icon.fullmatch(rel):
                sizes.add(int(m.group(1)))
                self.assertEqual(png_size(self.stage / f), (int(m.group(1)),) * 2, f)
            else:
                self.assertIn(rel, {"bin/corvalith", f"share/applications/{ARGS.id}.desktop",
                                    f"share/metainfo/{ARGS.id}.metainfo.xml", "share/man/man1/corvalith.1"})
        self.assertLessEqual(MENU_SIZES, sizes)
        for f in (self.program, self.desktop, self.metainfo, self.man_page):
            self.assertTrue(f.is_file(), f)
        self.assertTrue(os.access(self.program, os.X_OK))

    def test_the_validators_pass(self):
        r = run(["desktop-file-validate", str(self.desktop)])
        self.assertEqual((r.returncode, r.stdout + r.stderr), (0, ""))
        r = run(["appstreamcli", "validate", "--strict", "--pedantic", "--no-net", "--explain", str(self.metainfo)])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        r = run(["groff", "-man", "-ww", "-z", str(self.man_page)])
        self.assertEqual((r.returncode, r.stderr), (0, ""))

    def test_the_release_is_this_build(self):
        releases = ET.parse(self.metainfo).getroot().findall("releases/release")
        self.assertEqual([r.get("version") for r in releases], [ARGS.version])
        self.assertRegex(releases[0].get("date"), r"^\d{4}-\d{2}-\d{2}$")

    def test_the_man_page_and_the_readme_list_what_help_lists(self):
        r = run([str(self.program), "--help"])
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        shown = help_sections(r.stdout)
        self.assertEqual(set(shown), {"Options", "Environment"})
        self.assertEqual(man_sections(self.man_page.read_text()), shown)
        readme = (Path(ARGS.source) / "README.md").read_text()
        self.assertEqual(readme_variables(readme), shown["Environment"])

    def test_the_entry_names_the_installed_program_its_icon_and_window(self):
        keys = desktop_keys(self.desktop.read_text())
        self.assertEqual(exec_args(keys["Exec"]), [f"{PREFIX}/bin/corvalith"])
        self.assertEqual(keys["Icon"], ARGS.id)
        self.assertEqual(keys["StartupWMClass"], ARGS.id)
        meta = ET.parse(self.metainfo).getroot()
        self.assertEqual(meta.findtext("id"), ARGS.id)
        self.assertEqual(meta.findtext("launchable[@type='desktop-id']"), self.desktop.name)
        self.assertEqual(meta.findtext("provides/binary"), "corvalith")

    def test_the_installed_program_starts_without_a_display(self):
        home = Path(self.tmp.name) / "home"
        (home / "run").mkdir(parents=True, mode=0o700)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=str(home), XDG_DATA_HOME=str(home / ".local/share"), XDG_CONFIG_HOME=str(home / ".config"),
                   XDG_CACHE_HOME=str(home / ".cache"), XDG_RUNTIME_DIR=str(home / "run"))
        # Every remote service on a closed port: nothing leaves the machine.
        table = (Path(ARGS.source) / "src/net/endpoints.cpp").read_text()
        for name, scheme in re.findall(r'"(CORVALITH_[A-Z0-9_]+)", "([a-z]+)://', table):
            env[name] = f"{scheme}://127.0.0.1:9"
        with open(home / "stderr", "w+") as err:
            child = subprocess.Popen([str(self.program), "--serve-ui", "0"], cwd=home, env=env,
                                     stdout=subprocess.PIPE, stderr=err, text=True)
            lines = queue.Queue()
            # Read to the end, so that the program's logging never waits on a full pipe.
            reader = threading.Thread(target=lambda: [*map(lines.put, child.stdout), lines.put(None)])
            reader.start()
            try:
                # The log comes first; the ready line once it listens.
                while (line := lines.get()) is not None:
                    if m := re.match(r"serving (http://127\.0\.0\.1:\d+)/\?token=(\S+)", line):
                        break
                if line is None:
                    self.fail(f"no ready line; exit {child.wait()}")
                url, token = m.groups()
                with urllib.request.urlopen(f"{url}/?token={token}") as page:
                    self.assertIn("<html", page.read().decode())
                call = urllib.request.Request(f"{url}/__ipc/plugin%3Aapp%7Cversion", data=b"{}",
                                              headers={"X-Corvalith-Token": token})
                with urllib.request.urlopen(call) as answer:
                    self.assertEqual(answer.read().decode(), f'{{"ok":true,"value":"{ARGS.version}"}}')
            finally:
                child.send_signal(signal.SIGTERM)
                code = child.wait()
                reader.join()
                child.stdout.close()
                err.seek(0)
                printed = err.read()
        self.assertEqual(code, 0, printed)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for name in ("cmake", "build", "source", "id", "version"):
        parser.add_argument(f"--{name}", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
