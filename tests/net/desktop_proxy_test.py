#!/usr/bin/env python3
"""The desktop's proxy setting and the proxy variables, through the real program and real
tinyproxy servers on loopback. The setting is GNOME's (org.gnome.system.proxy) in a key file
of the test's own (GSETTINGS_BACKEND=keyfile), read by glib-networking's resolver. Every
address is on 127.0.0.1: the proxies, the services behind them and the closed port 9 in place
of every remote service."""
import argparse
import http.server
import json
import os
import queue
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request
from pathlib import Path

ARGS = None
BOUND = 120  # seconds: an outer bound for a loaded machine, never a measure
TOKEN = "t" * 32


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, process=None):
    deadline = time.monotonic() + BOUND
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise AssertionError(f"exited with {process.returncode} before listening on {port}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=5).close()
            return
        except OSError:
            time.sleep(0.05)
    raise AssertionError(f"nothing listens on {port}")


class Tinyproxy:
    """A tinyproxy on a loopback port, with Basic credentials when given."""

    def __init__(self, folder, credentials=None):
        self.port = free_port()
        conf = Path(folder) / f"tinyproxy-{self.port}.conf"
        lines = [f"Port {self.port}", "Listen 127.0.0.1", "Timeout 60", "MaxClients 20", "LogLevel Info"]
        if credentials:
            lines.append("BasicAuth {} {}".format(*credentials))
        conf.write_text("\n".join(lines) + "\n")
        self.log = open(Path(folder) / f"tinyproxy-{self.port}.log", "w+")
        self.process = subprocess.Popen(["tinyproxy", "-d", "-c", str(conf)], stdout=self.log, stderr=self.log)
        wait_listening(self.port, self.process)

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.log.close()


class Service:
    """The maker's API on loopback: /api/x answers a JSON document, anything else 404 with a
    header of its own; every request's Via header is kept (a proxy adds one to what it
    forwards). Over TLS with a certificate of the test's making when `certificate` is given."""

    def __init__(self, certificate=None):
        seen = self.via = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                seen.append(self.headers.get("Via"))
                found = self.path == "/api/x"
                body = b'{"answer":42}' if found else b"no such page"
                self.send_response(200 if found else 404)
                self.send_header("Content-Type", "application/json" if found else "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        scheme = "http"
        if certificate:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*certificate)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
            scheme = "https"
        self.url = f"{scheme}://127.0.0.1:{self.server.server_port}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class SilentBus:
    """A session bus address whose socket takes connections and never answers: a resolver that
    asks it (a PAC set-up asks its PAC runner there) hangs."""

    def __init__(self, folder):
        self.path = str(Path(folder) / "silent-bus")
        self.socket = socket.socket(socket.AF_UNIX)
        self.socket.bind(self.path)
        self.socket.listen(16)
        self.held = []
        threading.Thread(target=self._take, daemon=True).start()

    def _take(self):
        while True:
            try:
                self.held.append(self.socket.accept()[0])
            except OSError:
                return

    def stop(self):
        self.socket.close()
        for c in self.held:
            c.close()


def keyfile(mode, http=None, credentials=None, extra=""):
    """GNOME's proxy keys as the key-file settings backend reads them."""
    text = f"[system/proxy]\nmode='{mode}'\nignore-hosts=@as []\n{extra}"
    if http:
        text += f"\n[system/proxy/http]\nhost='127.0.0.1'\nport={http}\n"
        if credentials:
            text += "use-authentication=true\nauthentication-user='{}'\nauthentication-password='{}'\n".format(
                *credentials)
    return text


class Program:
    """The program's loopback mode with a home, a desktop setting and variables of its own."""

    def __init__(self, folder, settings, env=None):
        self.home = Path(tempfile.mkdtemp(dir=folder))
        config = self.home / ".config/glib-2.0/settings"
        config.mkdir(parents=True)
        (config / "keyfile").write_text(settings)
        run = self.home / "run"
        run.mkdir(mode=0o700)
        base = {k: v for k, v in os.environ.items()
                if not k.lower().endswith("_proxy") and k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_DATA_HOME")}
        base.update(HOME=str(self.home), XDG_CONFIG_HOME=str(self.home / ".config"), XDG_RUNTIME_DIR=str(run),
                    GSETTINGS_BACKEND="keyfile", XDG_CURRENT_DESKTOP="GNOME", GIO_USE_PROXY_RESOLVER="gnome",
                    DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/corvalith-test-bus", CORVALITH_UI_TOKEN=TOKEN)
        table = (Path(ARGS.source) / "src/net/endpoints.cpp").read_text()
        for name, scheme in re.findall(r'"(CORVALITH_[A-Z0-9_]+)", "([a-z]+)://', table):
            base[name] = f"{scheme}://127.0.0.1:9"
        base.update(env or {})
        self.err = open(self.home / "stderr", "w+")
        self.process = subprocess.Popen([ARGS.program, "--serve-ui", "0"], cwd=self.home, env=base,
                                        stdout=subprocess.PIPE, stderr=self.err, text=True)
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=lambda: [*map(self.lines.put, self.process.stdout), self.lines.put(None)])
        self.reader.start()
        self.output = []
        while (line := self.lines.get(timeout=BOUND)) is not None:
            self.output.append(line)
            if m := re.match(r"serving (http://127\.0\.0\.1:\d+)/", line):
                self.url = m.group(1)
                break
        else:
            raise AssertionError(f"no ready line; exit {self.process.wait()}")
        self.events = urllib.request.urlopen(f"{self.url}/__events?token={TOKEN}&client=c", timeout=BOUND)

    def call(self, command, args):
        request = urllib.request.Request(f"{self.url}/__ipc/{command}", data=json.dumps(args).encode(),
                                         headers={"X-Corvalith-Token": TOKEN, "X-Corvalith-Client": "c",
                                                  "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=BOUND) as r:
            answer = json.load(r)
        if "pending" not in answer:
            return answer
        for line in self.events:
            if line.startswith(b"data: "):
                data = json.loads(line[6:])
                if data.get("answer") == answer["pending"]:
                    return data["result"]
        raise AssertionError("the event stream ended")

    def stop(self):
        """Ends the program; answers what it wrote (standard output, standard error, its log)."""
        self.events.close()
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(timeout=BOUND)
        self.reader.join()
        self.process.stdout.close()
        while (line := self.lines.get()) is not None:
            self.output.append(line)
        self.err.seek(0)
        log = self.home / ".local/share/Corvalith/logs/corvalith.log"
        self.log = log.read_text() if log.exists() else ""
        written = "".join(self.output) + self.err.read() + self.log
        self.err.close()
        assert code == 0, f"exit {code}\n{written}"
        return written


class SystemProxy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not shutil.which("tinyproxy"):
            raise unittest.SkipTest("tinyproxy is not installed (./dev test installs it)")
        cls.tmp = tempfile.TemporaryDirectory(prefix="corvalith-proxy-")
        cls.open_proxy = Tinyproxy(cls.tmp.name)
        cls.guarded = Tinyproxy(cls.tmp.name, ("alice", "s3cret"))
        cls.service = Service()
        cls.cert = str(Path(cls.tmp.name) / "cert.pem")
        key = str(Path(cls.tmp.name) / "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cls.cert],
                       check=True, capture_output=True)
        cls.tls_service = Service((cls.cert, key))

    @classmethod
    def tearDownClass(cls):
        cls.open_proxy.stop()
        cls.guarded.stop()
        cls.service.stop()
        cls.tls_service.stop()
        cls.tmp.cleanup()

    def fetch(self, settings, env=None, url=None):
        """fetch_api once; answers its result and everything the program wrote."""
        program = Program(self.tmp.name, settings, {"CORVALITH_API_URL": self.service.url, **(env or {})})
        try:
            result = program.call("fetch_api", {"url": (url or self.service.url) + "/api/x"})
        finally:
            written = program.stop()
        return result, written

    def test_the_desktop_setting_routes_each_transfer(self):
        cases = [
            ("none", None, False),
            ("manual", self.open_proxy.port, True),
        ]
        for mode, port, proxied in cases:
            with self.subTest(mode=mode):
                before = len(self.service.via)
                result, _ = self.fetch(keyfile(mode, port))
                self.assertEqual(result, {"ok": True, "value": {"answer": 42}})
                via = self.service.via[before:]
                self.assertEqual(len(via), 1)
                self.assertEqual(via[0] is not None and "tinyproxy" in via[0], proxied, via)

    def test_the_desktop_proxy_gets_its_credentials_and_a_refusal_is_named(self):
        refused = f"Request failed: The proxy 127.0.0.1:{self.guarded.port} refused the credentials"
        https = "https://127.0.0.1:9"  # the proxy refuses the tunnel before anything else
        cases = [
            ("right credentials", ("alice", "s3cret"), None, {"ok": True, "value": {"answer": 42}}),
            ("wrong credentials (401)", ("alice", "wrong-secret"), None, {"ok": False, "error": refused}),
            ("no credentials (407)", None, None, {"ok": False, "error": refused}),
            ("wrong credentials, https tunnel", ("alice", "wrong-secret"), https, {"ok": False, "error": refused}),
            ("no credentials, https tunnel", None, https, {"ok": False, "error": refused}),
        ]
        for name, credentials, url, expected in cases:
            with self.subTest(name):
                env = {"CORVALITH_API_URL": url} if url else {}
                result, written = self.fetch(keyfile("manual", self.guarded.port, credentials), env, url)
                self.assertEqual(result, expected)
                self.assertNotIn("wrong-secret", written)
                self.assertNotIn("s3cret", written)

    def test_a_refusal_on_a_retried_document_is_not_a_network_filter(self):
        program = Program(self.tmp.name, keyfile("manual", self.guarded.port, ("alice", "wrong-secret")),
                          {"CORVALITH_METADATA_URL": self.service.url,
                           "CORVALITH_METADATA_FALLBACK_URL": self.service.url})
        try:
            result = program.call("get_version_manifest", {})
        finally:
            program.stop()
        self.assertFalse(result["ok"], result)
        self.assertIn(f"The proxy 127.0.0.1:{self.guarded.port} refused the credentials", result["error"])
        self.assertNotIn("Network filter detected", result["error"])

    def test_the_proxy_variables_keep_winning(self):
        # The desktop names the open proxy; the variable names the guarded one, without credentials.
        variable = f"http://127.0.0.1:{self.guarded.port}"
        result, _ = self.fetch(keyfile("manual", self.open_proxy.port), {"http_proxy": variable})
        self.assertEqual(result, {"ok": False,
                                  "error": f"Request failed: The proxy 127.0.0.1:{self.guarded.port} refused the credentials"})
        result, _ = self.fetch(keyfile("manual", self.open_proxy.port),
                               {"http_proxy": f"http://alice:wrong-secret@127.0.0.1:{self.guarded.port}"})
        self.assertEqual(result["error"], f"Request failed: The proxy 127.0.0.1:{self.guarded.port} refused the credentials")
        for name, env in [("credentials", {"http_proxy": f"http://alice:s3cret@127.0.0.1:{self.guarded.port}"}),
                          ("no_proxy", {"http_proxy": variable, "no_proxy": "127.0.0.1"})]:
            with self.subTest(name):
                before = len(self.service.via)
                result, _ = self.fetch(keyfile("manual", self.open_proxy.port), env)
                self.assertEqual(result, {"ok": True, "value": {"answer": 42}})
                self.assertEqual(len(self.service.via), before + 1)
                self.assertEqual(self.service.via[-1] is not None, name == "credentials")

    def test_through_a_tunnel_the_answer_is_the_server_s(self):
        """The proxy's "200 Connection established" is not the server's answer."""
        tls = {"CORVALITH_API_URL": self.tls_service.url, "SSL_CERT_FILE": self.cert}
        proxy = f"http://127.0.0.1:{self.open_proxy.port}"
        for name, settings, env in [("the desktop's proxy", keyfile("manual", self.open_proxy.port), {}),
                                    ("https_proxy", keyfile("none"), {"https_proxy": proxy})]:
            with self.subTest(name):
                for path, expected in [("/api/x", {"ok": True, "value": {"answer": 42}}),
                                       ("/api/gone", {"ok": False, "error": "Server returned 404 Not Found: no such page"})]:
                    program = Program(self.tmp.name, settings, {**tls, **env})
                    try:
                        result = program.call("fetch_api", {"url": self.tls_service.url + path})
                    finally:
                        program.stop()
                    self.assertEqual(result, expected, path)

    def test_a_resolver_that_hangs_holds_a_transfer_only_up_to_its_limit(self):
        bus = SilentBus(self.tmp.name)
        try:
            settings = keyfile("auto", extra="autoconfig-url='http://127.0.0.1:9/proxy.pac'\n")
            program = Program(self.tmp.name, settings, {"CORVALITH_API_URL": self.service.url,
                                                        "DBUS_SESSION_BUS_ADDRESS": f"unix:path={bus.path}"})
            try:
                before = len(self.service.via)
                first = program.call("fetch_api", {"url": self.service.url + "/api/x"})
                second = program.call("fetch_api", {"url": self.service.url + "/api/x"})
            finally:
                written = program.stop()
        finally:
            bus.stop()
        self.assertEqual(first, {"ok": True, "value": {"answer": 42}})
        self.assertEqual(second, first)
        self.assertEqual(self.service.via[before:], [None, None])
        # Both went without a proxy; the stuck look-up is told once.
        self.assertEqual(program.log.count("The desktop's proxy setting gave no answer within 10s"), 1, written)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])
