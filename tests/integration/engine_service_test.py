#!/usr/bin/env python3
"""kelvane-engine through its command line and as a running service, on a throw-away program folder
and registry. Usage: engine_service_test.py ENGINE REG [TestClass ...]"""

import http.server
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ENGINE = os.path.realpath(sys.argv.pop(1))
REG = sys.argv.pop(1)
DEFAULT_CONFIGURATION = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "packaging",
                                     "kelvane-default.reg")
WWW_KEY = r"HKLM\SOFTWARE\Varn Software\Kelvane\Services\WWW Proxy server"
DISPLAY = "Varn Kelvane Engine"
SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\KelvaneEngine"
SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\KelvaneEngine"
SETTINGS = r"HKLM\SOFTWARE\Varn Software\Kelvane\Settings"
INVALID = ("Invalid parameter - valid parameters are (case sensitive)\n-i\tInstall service\n"
           "-u\tUninstall service\n-start\tStart service\n-stop\tStop service\n"
           "-clean\tStop service, uninstall, and remove registry entries\n-v\tQuery service version number\n")


def wait_for(condition, timeout=15.0, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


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

    def start_foreground(self, command=None):
        """Runs the engine in the foreground (through `command`, which ends by starting ENGINE, when
        given) and waits until it has signalled ready."""
        read_end, write_end = os.pipe()
        env = dict(self.env, KELVANE_READY_FD=str(write_end))
        process = subprocess.Popen(command or [ENGINE], env=env, pass_fds=(write_end,), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        os.close(write_end)
        self.running.append(process)
        with os.fdopen(read_end, "rb") as ready:
            self.assertEqual(ready.read(1), b"R", "the engine ended before it was ready")
        return process


class CommandLineTest(EngineFolder):
    def test_version_and_invalid_switches(self):
        self.assertEqual(self.engine("-v").stdout, "Kelvane 3.0.2\nThe service is not installed\n")
        for args in (["-V"], ["/i"], ["-install"], ["-I"], ["i"]):
            with self.subTest(args=args):
                self.assertEqual(self.engine(*args).stdout, INVALID)
        # Only the first argument counts, and a language option anywhere is taken out first.
        for args in (["-v", "-i"], ["LANGUAGE=DEU", "-v"], ["-v", "language", "=", "de"]):
            with self.subTest(args=args):
                self.assertEqual(self.engine(*args).stdout, "Kelvane 3.0.2\nThe service is not installed\n")
        self.assertFalse(self.key_exists(SERVICE_KEY))

    def test_install_writes_service_and_event_source(self):
        self.assertEqual(self.engine("-i").stdout, f"{DISPLAY} installed\n")
        self.assertEqual(self.reg_get(SERVICE_KEY, "Type"), "16")
        self.assertEqual(self.reg_get(SERVICE_KEY, "Start"), "3")
        self.assertEqual(self.reg_get(SERVICE_KEY, "ErrorControl"), "1")
        self.assertEqual(self.reg_get(SERVICE_KEY, "ImagePath"), ENGINE)
        self.assertEqual(self.reg_get(SERVICE_KEY, "DisplayName"), DISPLAY)
        self.assertEqual(self.reg_get(SOURCE_KEY, "EventMessageFile"), ENGINE)
        self.assertEqual(self.reg_get(SOURCE_KEY, "TypesSupported"), "7")
        self.assert_event("information", "The KelvaneEngine service was installed successfully.")
        self.assertEqual(self.engine("-i").stdout, f"{DISPLAY} is already installed\n")
        self.assertEqual(self.engine("-v").stdout, "Kelvane 3.0.2\nThe service is installed\n")

    def test_switches_on_a_service_that_is_not_installed(self):
        for switch in ("-u", "-start", "-stop", "-clean"):
            with self.subTest(switch=switch):
                self.assertEqual(self.engine(switch).stdout, f"{DISPLAY} is not installed\n")
        self.assertFalse(os.path.exists(os.path.join(self.home, "KelvaneEngine.pid")))

    def test_uninstall_removes_the_service_only(self):
        self.engine("-i")
        self.reg("set", SETTINGS, "Kept", "dword", "1")
        self.assertEqual(self.engine("-u").stdout,
                         f"{DISPLAY} removed. (You must delete the file ({ENGINE}) yourself.)\n")
        self.assertFalse(self.key_exists(SERVICE_KEY))
        self.assertEqual(self.reg_get(SETTINGS, "Kept"), "1")
        self.assert_event("information", "The KelvaneEngine service was removed successfully.")

    def test_older_installation_is_stopped_and_removed(self):
        older = r"HKLM\SYSTEM\CurrentControlSet\Services\Varn Kelvane Engine"
        self.reg("set", older, "ImagePath", "sz", "/nonexistent/old-engine")
        self.assertEqual(self.engine("-v").stdout,
                         "Removed previous beta version\nKelvane 3.0.2\nThe service is not installed\n")
        self.assertFalse(self.key_exists(older))
        self.assert_event("warning", "Stopped previous beta version.")
        self.assert_event("warning", "Removed previous beta version.")


class DaemonTest(EngineFolder):
    def pid(self):
        with open(os.path.join(self.home, "KelvaneEngine.pid")) as pid_file:
            return int(pid_file.read())

    def test_start_then_stop(self):
        self.engine("-i")
        self.assertEqual(self.engine("-start").stdout, f"{DISPLAY} service started\n")
        pid = self.pid()
        self.assertTrue(alive(pid))
        self.assertEqual(os.readlink(f"/proc/{pid}/cwd"), os.path.realpath(self.home))
        self.assertEqual(self.reg_get(SETTINGS, "Version"), "769")
        # Already running counts as started; no second daemon appears.
        self.assertEqual(self.engine("-start").stdout, f"{DISPLAY} service started\n")
        self.assertEqual(self.pid(), pid)

        self.assertEqual(self.engine("-stop").stdout, f"{DISPLAY} service stopped\n")
        self.assertFalse(alive(pid))
        self.assertFalse(os.path.exists(os.path.join(self.home, "KelvaneEngine.pid")))
        self.assert_event("information", "Stop command received from Service Control Manager - stopping Engine.")
        self.assert_event("information", "Engine stopped.")
        # Not active counts as stopped.
        self.assertEqual(self.engine("-stop").stdout, f"{DISPLAY} service stopped\n")

    def test_start_fails_while_a_foreground_engine_holds_the_folder(self):
        self.engine("-i")
        self.start_foreground()
        result = self.engine("-start")
        self.assertEqual(result.stdout, f"{DISPLAY} service failed to start - error 1067\n")
        self.assertFalse(os.path.exists(os.path.join(self.home, "KelvaneEngine.pid")))

    def test_clean_stops_removes_and_deletes_the_product_tree(self):
        self.engine("-i")
        self.reg("set", SETTINGS + r"\Deeper", "Value", "sz", "x")
        self.engine("-start")
        pid = self.pid()
        self.assertEqual(self.engine("-clean").stdout, "")
        self.assertFalse(alive(pid))
        self.assertFalse(self.key_exists(SERVICE_KEY))
        self.assertFalse(self.key_exists(SETTINGS))


class ForegroundTest(EngineFolder):
    def assert_signal_ends_engine(self, stop):
        process = self.start_foreground()
        began = time.monotonic()
        process.send_signal(stop)
        self.assertEqual(process.wait(timeout=15), 0, process.stderr.read())
        self.assertLess(time.monotonic() - began, 10)
        self.assertEqual(self.reg_get(SETTINGS, "Version"), "769")
        self.assert_event("information", "Engine stopped.")

    def test_sigterm_ends_the_engine_with_status_zero(self):
        self.assert_signal_ends_engine(signal.SIGTERM)

    def test_sigint_ends_the_engine_with_status_zero(self):
        self.assert_signal_ends_engine(signal.SIGINT)

    def test_second_engine_on_the_same_folder_is_refused(self):
        first = self.start_foreground()
        second = subprocess.run([ENGINE], env=self.env, capture_output=True, timeout=30)
        self.assertEqual(second.returncode, 0)
        self.assert_event("error", "KelvaneEngine already running - terminating.")
        self.assertIsNone(first.poll())
        # An engine on another program folder is not affected.
        with tempfile.TemporaryDirectory() as other:
            env = dict(self.env, KELVANE_HOME=other, KELVANE_REGISTRY=os.path.join(other, "registry.db"),
                       KELVANE_EVENT_LOG=os.path.join(other, "events.log"))
            read_end, write_end = os.pipe()
            env["KELVANE_READY_FD"] = str(write_end)
            third = subprocess.Popen([ENGINE], env=env, pass_fds=(write_end,))
            os.close(write_end)
            with os.fdopen(read_end, "rb") as ready:
                self.assertEqual(ready.read(1), b"R")
            third.terminate()
            first.terminate()
            self.assertEqual(third.wait(timeout=15), 0)
        self.assertEqual(first.wait(timeout=15), 0)

    def test_interactive_service_type_is_reset(self):
        self.engine("-i")
        self.reg("set", SERVICE_KEY, "Type", "dword", "0x110")
        process = self.start_foreground()
        self.assertEqual(self.reg_get(SERVICE_KEY, "Type"), "16")
        self.assert_event("error",
                          "Service was set to interact with desktop - disabled - will take effect on next start.")
        process.terminate()
        self.assertEqual(process.wait(timeout=15), 0)


class AccountsTest(EngineFolder):
    USERS = r"HKEY_LOCAL_MACHINE\SOFTWARE\Varn Software\Kelvane\UserDatabase"

    def run_once(self):
        process = self.start_foreground()
        process.terminate()
        self.assertEqual(process.wait(timeout=15), 0)
        return self.reg("export", self.USERS).stdout

    def test_built_in_accounts_are_made_once_and_mended(self):
        first = self.run_once()
        access = r"HKLM\SOFTWARE\Varn Software\Kelvane\DefaultRights\Access\Recipient0"
        self.assertEqual(self.reg_get(access, "UserName"), "Everyone")
        for name in ("Administrator", "Guest", "Administrators", "Users"):
            self.assertIn(f"[{self.USERS}\\{name}]", first)
        self.reg("set", self.USERS + r"\Administrator", "RealName", "sz", "Site Admin")
        second = self.run_once()
        self.assertIn('"RealName"="Site Admin"', second, "a start keeps what the registry holds")
        self.assertEqual(second.count("[" + self.USERS + "\\"), first.count("[" + self.USERS + "\\"))
        self.reg("delete", self.USERS + r"\Users")
        third = self.run_once()
        self.assertIn(f"[{self.USERS}\\Users]", third)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Origin(http.server.BaseHTTPRequestHandler):
    BODY = bytes(range(256)) * 4096

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(self.BODY)))
        self.end_headers()
        self.wfile.write(self.BODY)

    def log_message(self, *args):
        pass


class WWWProxyTest(EngineFolder):
    """The packaged first configuration: a WWW proxy on the loopback that curl can use."""

    def test_default_configuration_proxies_for_curl(self):
        self.reg("import", DEFAULT_CONFIGURATION)
        self.assertEqual(self.reg_get(WWW_KEY, "PortNumber"), "8080")
        port = free_port()
        self.reg("set", WWW_KEY, "PortNumber", "dword", str(port))
        origin = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Origin)
        threading.Thread(target=origin.serve_forever, daemon=True).start()
        self.addCleanup(origin.shutdown)
        process = self.start_foreground()
        result = subprocess.run(["curl", "-sS", "--max-time", "20", "-x", f"http://127.0.0.1:{port}",
                                 f"http://127.0.0.1:{origin.server_address[1]}/file", "-o", "-"],
                                capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, Origin.BODY)
        process.terminate()
        self.assertEqual(process.wait(timeout=15), 0)


if __name__ == "__main__":
    unittest.main()
