#!/usr/bin/env python3
"""The real window on Wayland, under weston's headless backend (pixman, so that its screen can
be read back): the window maps as the menu entry's application, Home draws on the compositor's
screen where the page puts it, a second start hands over to the first, and SIGTERM ends it
with exit code 0. Skipped, saying why, where weston cannot start. Every remote service is on
a closed loopback port."""
import argparse
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib
from pathlib import Path

ARGS = None
BOUND = 180  # seconds: an outer bound for a loaded machine, never a measure
APP_ID = "com.corvalith.launcher"
TITLE = "Corvalith Launcher"
SOCKET = "corvalith-test"


def read_png(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG."""
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, chunks, head = 8, [], None
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            head = body
        elif kind == b"IDAT":
            chunks.append(body)
    width, height = int.from_bytes(head[0:4], "big"), int.from_bytes(head[4:8], "big")
    depth, colour = head[8], head[9]
    assert depth == 8 and colour in (2, 6), (depth, colour)
    step = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(b"".join(chunks)), width * step
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up, corner = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[i:i + 3]) for i in range(0, stride, step)])
        previous = line
    return width, height, rows


class Weston:
    """weston's headless backend on a socket of its own, in a runtime folder of its own."""

    def __init__(self, folder, width, height):
        self.run = Path(folder) / "run"
        self.run.mkdir(mode=0o700)
        self.env = {**{k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")},
                    "XDG_RUNTIME_DIR": str(self.run)}
        self.log_path = Path(folder) / "weston.log"
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={SOCKET}",
             f"--width={width}", f"--height={height}", "--idle-time=0", "--debug"],
            env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + BOUND
        while "panel for output" not in self.scene_graph():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                tail = self.log_path.read_text()[-2000:]
                raise unittest.SkipTest(f"weston's headless backend does not start here:\n{tail}")
            time.sleep(0.1)

    def client_env(self):
        return {**self.env, "WAYLAND_DISPLAY": SOCKET}

    def scene_graph(self):
        try:
            r = subprocess.run(["weston-debug", "scene-graph"], env=self.client_env(), capture_output=True,
                               text=True, timeout=BOUND)
        except subprocess.TimeoutExpired:
            return ""
        return r.stdout

    def screenshot(self, folder):
        before = set(Path(folder).glob("wayland-screenshot-*.png"))
        subprocess.run(["weston-screenshooter"], env=self.client_env(), cwd=folder, check=True, timeout=BOUND)
        (shot,) = set(Path(folder).glob("wayland-screenshot-*.png")) - before
        return shot

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=BOUND)
        self.log.close()


def toplevel(graph):
    """The window's frame, from weston's scene graph: its opaque rectangle (x0, y0, x1, y1),
    or None while the window has no view with a buffer."""
    pattern = (rf"role xdg_toplevel, PID \d+, surface ID \d+, top-level window '{TITLE}' of {APP_ID},[^\n]*\n"
               r"\s+position: [^\n]*\n\s+\[opaque: \((\d+), (\d+)\) -> \((\d+), (\d+)\)\]")
    m = re.search(pattern, graph)
    return tuple(map(int, m.groups())) if m else None


def seed_player(home):
    """A player past the Java set-up, with an offline account and one profile: the start shows Home."""
    folder = Path(home) / ".local/share/Corvalith"
    folder.mkdir(parents=True)
    created = "2024-01-01T00:00:00.000Z"
    files = {
        "settings.json": {"javaPath": "auto", "defaultMemory": 2048, "closeOnLaunch": False, "gameDirectory": "",
                          "showSnapshots": False, "javaSetupComplete": True, "useSystemJava": True},
        "accounts.json": {"accounts": [{"id": "offline-w", "type": "OFFLINE", "profile": {"username": "Alex",
                                        "uuid": "w"}, "authState": "offline", "createdAt": created}],
                          "activeAccountId": "offline-w"},
        "profiles.json": {"profiles": [{"id": "Main", "name": "Main", "accountId": "", "version": "1.20.1",
                                        "javaPath": "auto", "memory": 2048, "createdAt": created, "modLoader": None,
                                        "modPreset": None}], "selectedProfile": "Main"},
    }
    for name, value in files.items():
        (folder / name).write_text(json.dumps(value))


class Program:
    """The program's window on the compositor; scripts for the page go in on standard input."""

    def __init__(self, weston, home):
        env = weston.client_env()
        for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        env.update(HOME=str(home), NO_AT_BRIDGE="1", CORVALITH_SHELL_PROBE_SCRIPTS="1")
        table = (Path(ARGS.source) / "src/net/endpoints.cpp").read_text()
        for name, scheme in re.findall(r'"(CORVALITH_[A-Z0-9_]+)", "([a-z]+)://', table):
            env[name] = f"{scheme}://127.0.0.1:9"
        self.env = env
        self.home = home
        self.process = subprocess.Popen([ARGS.program], cwd=home, env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.lines = queue.Queue()
        self.output = []
        self.reader = threading.Thread(target=lambda: [*map(self.lines.put, self.process.stdout), self.lines.put(None)])
        self.reader.start()
        self.calls = 0

    def line(self, pattern, what):
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=1)
            except queue.Empty:
                continue
            if line is None:
                raise AssertionError(f"the program ended ({self.process.wait()}) before {what}:\n{''.join(self.output)}")
            self.output.append(line)
            if m := re.search(pattern, line):
                return m
        raise AssertionError(f"no {what} within {BOUND} s:\n{''.join(self.output)}")

    def script(self, body, what):
        """Runs an async function's body in the page; answers its returned text."""
        self.calls += 1
        self.process.stdin.write(json.dumps({"id": self.calls, "body": body}) + "\n")
        self.process.stdin.flush()
        while (answer := json.loads(self.line(r"\[probe\] answer (\{.*\})$", what).group(1)))["id"] != self.calls:
            pass
        assert answer["ok"], answer
        return answer["value"]

    def end(self):
        """SIGTERM; answers the exit code."""
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(timeout=BOUND)
        self.kill()
        return code

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.reader.join()
        for pipe in (self.process.stdin, self.process.stdout):
            if not pipe.closed:
                pipe.close()


HOME_UP = """
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
const up = () => {
  const home = document.querySelector('[data-testid=page-home]');
  return home && !home.textContent.includes('Unknown') && !document.getElementById('splash') &&
    document.querySelector('[data-testid=app-version]')?.textContent !== '...' &&
    document.querySelector('[data-testid=play-button]');
};
while (!up()) await frame();
for (let i = 0; i < 5; ++i) await frame();
const r = document.querySelector('[data-testid=play-button]').getBoundingClientRect();
return JSON.stringify({left: r.left, top: r.top, right: r.right, bottom: r.bottom,
                       width: window.innerWidth, height: window.innerHeight});
"""


class WaylandWindow(unittest.TestCase):
    def setUp(self):
        if not shutil.which("weston") or not shutil.which("weston-debug"):
            self.skipTest("weston is not installed (./dev test installs it)")
        self.tmp = tempfile.TemporaryDirectory(prefix="corvalith-wayland-")
        self.addCleanup(self.tmp.cleanup)
        self.home = Path(self.tmp.name) / "home"
        seed_player(self.home)

    def start(self, width, height):
        weston = Weston(self.tmp.name, width, height)
        self.addCleanup(weston.stop)
        program = Program(weston, self.home)
        self.addCleanup(program.kill)
        return weston, program

    def mapped_frame(self, weston, program):
        """The window's frame once it maps with a buffer of its own."""
        deadline = time.monotonic() + BOUND
        while (frame := toplevel(graph := weston.scene_graph())) is None:
            self.assertIsNone(program.process.poll(), "the program ended before its window mapped")
            self.assertLess(time.monotonic(), deadline, f"no window of {APP_ID} in the scene graph:\n{graph}")
            time.sleep(0.1)
        return frame, graph

    def test_the_window_maps_draws_home_hands_over_and_ends(self):
        weston, program = self.start(1440, 1080)
        page = json.loads(program.script(HOME_UP, "Home in the page"))
        (x0, y0, x1, y1), _ = self.mapped_frame(weston, program)
        self.assertEqual(x1 - x0, page["width"])

        # The page sits at the bottom of the frame, below the title bar. The middle of Play on
        # the compositor's screen is the button's own orange.
        width, height, rows = read_png(weston.screenshot(self.tmp.name))
        left, top = x0, y1 - page["height"]
        cx, cy = int(left + (page["left"] + page["right"]) / 2), int(top + (page["top"] + page["bottom"]) / 2)
        samples = [rows[cy + dy][cx + dx] for dx in (-40, 0, 40) for dy in (-6, 0, 6)]
        orange = [p for p in samples if p[0] > 200 and 90 < p[1] < 230 and p[2] < 130]
        self.assertGreaterEqual(len(orange), 7, f"Play at ({cx}, {cy}) of {width}x{height}: {samples}")
        # Around the button is Home's dark card, not the button's colour.
        card = rows[cy][int(left + page["left"]) - 30]
        self.assertLess(sum(card), 300, card)

        # A second start shows the first one's window and ends with 0.
        second = subprocess.run([ARGS.program], cwd=self.home, env=program.env, capture_output=True, text=True,
                                timeout=BOUND)
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        program.line(r"Another start of the program handed over to this one", "the hand-over")
        self.assertIsNone(program.process.poll())

        self.assertEqual(program.end(), 0, "".join(program.output))

    # On a small output the window's first size, its title bar included, fits the output. Where
    # it goes is the compositor's choice, and on Wayland the toolkit learns no panel: the size is
    # what the program can keep within the screen.
    def test_the_first_size_fits_the_output(self):
        weston, program = self.start(1024, 640)
        program.script(HOME_UP, "Home in the page")
        (x0, y0, x1, y1), graph = self.mapped_frame(weston, program)
        self.assertLessEqual(x1 - x0, 1024, f"frame {(x0, y0, x1, y1)}")
        self.assertLessEqual(y1 - y0, 640, f"frame {(x0, y0, x1, y1)}")
        self.assertEqual(program.end(), 0)

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
