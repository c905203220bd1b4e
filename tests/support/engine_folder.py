"""A fresh program folder and registry for each test of the real engine, with what those tests share.
Takes ENGINE and REG off the command line (the first two arguments) when imported."""

import glob
import http.server
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from engine_process import dhcp_service_values, dns_service_values, free_port, free_udp_port, wait_for  # noqa: F401  (tests take free_port and wait_for)

ENGINE = os.path.realpath(sys.argv.pop(1))
REG = sys.argv.pop(1)
# A WWW proxy on 127.0.0.1 port 8080 open to every client of this machine, with the DNS and DHCP
# services on the loop-back address: the configuration that the tests of a running proxy start from.
DEFAULT_CONFIGURATION = os.path.join(os.path.dirname(os.path.realpath(__file__)), "www_proxy_service.reg")
WWW_KEY = r"HKLM\SOFTWARE\Varn Software\Kelvane\Services\WWW Proxy server"
SETTINGS = r"HKLM\SOFTWARE\Varn Software\Kelvane\Settings"


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class EngineFolder(unittest.TestCase):
    """A fresh program folder and registry for each test."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.home = self.folder.name
        self.events = os.path.join(self.home, "events.log")
        self.env = dict(os.environ, KELVANE_HOME=self.home, KELVANE_REGISTRY=os.path.join(self.home, "registry.db"),
                        KELVANE_EVENT_LOG=self.events)
        self.env.pop("KELVANE_READY_FD", None)
        self.running = []
        # The interface table's reference server: a local one, so that no start probes the Internet.
        self.reg("set", SETTINGS, "InternetReferenceHost", "sz", "127.0.0.1")
        self.bind_dns_locally()

    def bind_dns_locally(self):
        """Binds the DNS service, which every start makes, to 127.0.0.1 at a free port of this test
        (self.dns_port), and keeps the DHCP service, which every start makes too, disabled; again
        after an import of a configuration that names its own."""
        self.dns_port = free_udp_port()
        for values in dns_service_values(self.dns_port) + dhcp_service_values():
            self.reg("set", *values)

    def import_default_configuration(self):
        self.reg("import", DEFAULT_CONFIGURATION)
        self.bind_dns_locally()

    def tearDown(self):
        for process in self.running:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.engine("-stop", check=False)
        self.folder.cleanup()

    def engine(self, *args, check=True):
        result = subprocess.run([ENGINE, *args], capture_output=True, text=True, env=self.env, timeout=60)
        if check:
            self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def reg(self, *args, ok=True):
        result = subprocess.run([REG, *args], capture_output=True, text=True, env=self.env, timeout=30)
        if ok:
            self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def reg_get(self, key, name):
        result = self.reg("get", key, name, ok=False)
        return result.stdout.rstrip("\n") if result.returncode == 0 else None

    def key_exists(self, key):
        return self.reg("list", key, ok=False).returncode == 0

    def event_lines(self):
        try:
            with open(self.events) as log:
                return [line.rstrip("\n").split("\t") for line in log]
        except FileNotFoundError:
            return []

    def assert_event(self, kind, text):
        self.assertIn(["KelvaneEngine", kind, text], self.event_lines())

    def assert_comes_to_hold(self, read, text, timeout=15.0):
        """What `read()` answers (a log file's text) comes to hold `text`. The log writer writes a line
        some milliseconds after it was logged, so a test that has just seen a request's answer waits
        for the line instead of reading the log at once."""
        self.assertTrue(wait_for(lambda: text in read(), timeout), read())

    def run_engine_once(self):
        """Starts the engine in the foreground and ends it again."""
        process = self.start_foreground()
        process.terminate()
        self.assertEqual(process.wait(timeout=15), 0)

    def start_origin(self):
        """The port of a local origin server that lives as long as the test."""
        origin = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Origin)
        threading.Thread(target=origin.serve_forever, daemon=True).start()
        self.addCleanup(origin.shutdown)
        return origin.server_address[1]

    def start_foreground(self, *args, command=None):
        """Runs the engine in the foreground with `args` (or through `command`, which ends by starting
        ENGINE, when given) and waits until it has signalled ready."""
        read_end, write_end = os.pipe()
        env = dict(self.env, KELVANE_READY_FD=str(write_end))
        process = subprocess.Popen(command or [ENGINE, *args], env=env, pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        os.close(write_end)
        self.running.append(process)
        with os.fdopen(read_end, "rb") as ready:
            self.assertEqual(ready.read(1), b"R", "the engine ended before it was ready")
        return process



class ServiceEngineFolder(EngineFolder):
    """A folder whose foreground engine must end cleanly, with no sanitizer's report on its standard
    error, and whose tests read the log of one service (SERVICE, its name)."""

    SERVICE = None
    engine_process = None

    def start_foreground(self, *args, command=None):
        self.engine_process = super().start_foreground(*args, command=command)
        return self.engine_process

    def tearDown(self):
        process, self.engine_process = self.engine_process, None
        try:
            if process is not None:
                process.terminate()
                _, errors = process.communicate(timeout=60)
                self.assertEqual(process.returncode, 0, errors)
                self.assertNotIn(b"Sanitizer", errors)
        finally:
            super().tearDown()

    def service_log(self):
        text = ""
        for path in glob.glob(os.path.join(self.home, "Logs", self.SERVICE + ".*.log")):
            with open(path, errors="replace") as log:
                text += log.read()
        return text

    def assert_logged(self, text, timeout=15.0):
        self.assert_comes_to_hold(self.service_log, text, timeout)

class Origin(http.server.BaseHTTPRequestHandler):
    BODY = bytes(range(256)) * 4096

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(self.BODY)))
        self.end_headers()
        self.wfile.write(self.BODY)

    def log_message(self, *args):
        pass
