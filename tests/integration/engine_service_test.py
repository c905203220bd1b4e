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

# The shared fixture takes ENGINE and REG off the command line.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from engine_folder import (DEFAULT_CONFIGURATION, ENGINE, SETTINGS, WWW_KEY, EngineFolder, Origin,  # noqa: E402
                           alive, free_port, wait_for)

DISPLAY = "Varn Kelvane Engine"
SERVICE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\KelvaneEngine"
SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\KelvaneEngine"
INVALID = ("Invalid parameter - valid parameters are (case sensitive)\n-i\tInstall service\n"
           "-u\tUninstall service\n-start\tStart service\n-stop\tStop service\n"
           "-clean\tStop service, uninstall, and remove registry entries\n-v\tQuery service version number\n")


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
        self.run_engine_once()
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


class LanguageTest(EngineFolder):
    """The language library chosen at start gives the texts, here a right's description."""
    ACCESS = r"HKLM\SOFTWARE\Varn Software\Kelvane\DefaultRights\Access"

    def write_library(self, code, text):
        name = os.path.basename(ENGINE).rsplit(".", 1)[0]
        with open(os.path.join(self.home, f"{name}_{code}.DLL"), "w") as library:
            library.write(f"32091={text}\n")

    def run_once(self, *args):
        process = self.start_foreground(*args)
        process.terminate()
        self.assertEqual(process.wait(timeout=30), 0)
        return self.reg_get(self.ACCESS, "Description")

    def test_command_line_option_chooses_the_library(self):
        self.write_library("DEU", "Benutzer duerfen Dienste nutzen")
        self.write_library("FRA", "Les utilisateurs peuvent utiliser les services")
        self.reg("set", r"HKCU\SOFTWARE\Varn Software\Settings", "Language", "sz", "FRA")
        self.assertEqual(self.run_once("LANGUAGE=DEU"), "Benutzer duerfen Dienste nutzen")

    def test_user_language_value_chooses_the_library(self):
        self.write_library("FRA", "Les utilisateurs peuvent utiliser les services")
        self.reg("set", r"HKCU\SOFTWARE\Varn Software\Settings", "Language", "sz", "FRA")
        self.assertEqual(self.run_once(), "Les utilisateurs peuvent utiliser les services")


class SlowOrigin(http.server.BaseHTTPRequestHandler):
    """A download that goes on for longer than any test waits: 64 KiB every 20 ms."""
    CHUNK = bytes(65536)

    def do_GET(self):
        if self.path.endswith("/small"):
            self.send_response(200)
            self.send_header("Content-Length", "2")
            self.end_headers()
            try:
                self.wfile.write(b"ok")
            except OSError:
                pass
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(self.CHUNK) * 100000))
        self.end_headers()
        try:
            while True:
                self.wfile.write(self.CHUNK)
                time.sleep(0.02)
        except OSError:
            pass

    def log_message(self, *args):
        pass


class WWWProxyTest(EngineFolder):
    """The packaged first configuration: a WWW proxy on the loopback that curl can use."""

    def test_default_configuration_proxies_for_curl(self):
        self.import_default_configuration()
        self.assertEqual(self.reg_get(WWW_KEY, "PortNumber"), "8080")
        port = free_port()
        self.reg("set", WWW_KEY, "PortNumber", "dword", str(port))
        origin = self.start_origin()
        process = self.start_foreground()
        result = subprocess.run(["curl", "-sS", "--max-time", "20", "-x", f"http://127.0.0.1:{port}",
                                 f"http://127.0.0.1:{origin}/file", "-o", "-"],
                                capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, Origin.BODY)
        process.terminate()
        self.assertEqual(process.wait(timeout=15), 0)

    def service_log(self):
        for folder, _, names in os.walk(self.home):
            for name in names:
                if name.startswith("WWW Proxy server.") and name.endswith(".log"):
                    with open(os.path.join(folder, name), errors="replace") as log:
                        return log.read()
        return ""

    def test_stop_ends_downloads_and_idle_clients_first(self):
        self.import_default_configuration()
        port = free_port()
        self.reg("set", WWW_KEY, "PortNumber", "dword", str(port))
        self.reg("set", WWW_KEY, "LogOptions", "dword", "255")  # with the "Created" and "Terminated" lines
        origin = http.server.ThreadingHTTPServer(("127.0.0.1", 0), SlowOrigin)
        threading.Thread(target=origin.serve_forever, daemon=True).start()
        self.addCleanup(origin.shutdown)
        process = self.start_foreground()
        downloads = []
        for number in range(2):
            target = os.path.join(self.home, f"download{number}")
            downloads.append((target, subprocess.Popen(
                ["curl", "-sS", "--max-time", "60", "-x", f"http://127.0.0.1:{port}",
                 f"http://127.0.0.1:{origin.server_address[1]}/big", "-o", target],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)))
        idle = []
        for _ in range(3):
            client = socket.create_connection(("127.0.0.1", port), timeout=10)
            self.addCleanup(client.close)
            idle.append(client)
        idle[0].sendall(b"GET http://127.0.0.1/ HTTP/1.0\r\n")  # a request that never ends
        # New sessions one after the other, so that some begin while the engine stops.
        busy = threading.Event()
        self.addCleanup(busy.set)
        for _ in range(3):
            threading.Thread(target=self._request_until, args=(port, origin.server_address[1], busy),
                             daemon=True).start()
        for target, _ in downloads:
            self.assertTrue(wait_for(lambda: os.path.exists(target) and os.path.getsize(target) > 65536, 30),
                            "the download did not start")
        self.assertTrue(wait_for(lambda: self.service_log().count("\tCreated") >= 5, 30), self.service_log())
        process.send_signal(signal.SIGTERM)
        status = process.wait(timeout=90)
        errors = process.stderr.read().decode(errors="replace")
        self.assertEqual(status, 0, errors[-4000:])
        self.assertNotIn("Sanitizer", errors)
        for _, curl in downloads:
            curl.wait(timeout=30)
        for client in idle:
            client.settimeout(10)
            self.assertTrue(self._drained(client), "an idle client's connection stays open")
        log = self.service_log()
        created, terminated = log.count("\tCreated"), log.count("\tTerminated")
        self.assertGreaterEqual(created, 5)
        # Sessions refused while the engine stops end without a "Created" line.
        self.assertGreaterEqual(terminated, created, log)

    @staticmethod
    def _request_until(proxy_port, origin_port, done):
        request = f"GET http://127.0.0.1:{origin_port}/small HTTP/1.0\r\n\r\n".encode()
        while not done.is_set():
            try:
                with socket.create_connection(("127.0.0.1", proxy_port), timeout=5) as client:
                    client.sendall(request)
                    while client.recv(65536):
                        pass
            except OSError:
                time.sleep(0.01)

    @staticmethod
    def _drained(client):
        """Reads until the engine's side has closed; True when it did."""
        try:
            while client.recv(65536):
                pass
            return True
        except OSError:
            return False


class StoredCriteriaTest(EngineFolder):
    """A request criterion and a time slice, as an import puts them in the registry."""

    RECIPIENT = WWW_KEY + r"\AccessRights\Recipient0"
    CRITERION = RECIPIENT + r"\RequestFilter\Filter0\Criterion0"
    SLICE = r"HKLM\SOFTWARE\Varn Software\Kelvane\DefaultRights\Access\Recipient0\TimeFilter\Inclusion0"

    def write_import(self):
        path = os.path.join(self.home, "criteria.reg")
        with open(path, "w") as text:
            text.write("REGEDIT4\n\n"
                       f"[{self.RECIPIENT.replace('HKLM', 'HKEY_LOCAL_MACHINE')}]\n"
                       '"Description"="Only the intranet"\n"SpecifyRequest"=dword:00000001\n\n'
                       f"[{self.CRITERION.replace('HKLM', 'HKEY_LOCAL_MACHINE')}]\n"
                       '"Type"="CRequestCriterion"\n"DataIndex"=dword:0000000f\n"Comparison"=dword:00000003\n'
                       '"DataType"=dword:00000002\n"strData"="http://intranet/"\n\n'
                       f"[{self.SLICE.replace('HKLM', 'HKEY_LOCAL_MACHINE')}]\n"
                       '"Every"=dword:00000001\n"EveryWhat"=dword:0000003e\n')
        return path

    def test_stored_criteria_survive_starts_and_judge_requests(self):
        self.import_default_configuration()
        self.run_engine_once()  # the first start gives the engine's rights their defaults
        self.reg("import", self.write_import())
        port = free_port()
        self.reg("set", WWW_KEY, "PortNumber", "dword", str(port))
        origin = self.start_origin()
        process = self.start_foreground()
        result = subprocess.run(["curl", "-sS", "--max-time", "20", "-x", f"http://127.0.0.1:{port}",
                                 f"http://127.0.0.1:{origin}/file", "-o", "/dev/null",
                                 "-w", "%{http_code}"], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.stdout, "403", result.stderr)  # the URL is not on the intranet
        process.terminate()
        self.assertEqual(process.wait(timeout=15), 0)
        self.run_engine_once()
        self.assertEqual(self.reg_get(self.CRITERION, "strData"), "http://intranet/")
        self.assertEqual(self.reg_get(self.RECIPIENT, "SpecifyRequest"), "1")
        self.assertEqual(self.reg_get(self.SLICE, "EveryWhat"), "62")


LISTENER = """
import socket, sys
listener = socket.socket()
listener.bind((sys.argv[1], 0))
listener.listen(8)
print(listener.getsockname()[1], flush=True)
while True:
    conn, _ = listener.accept()
    with conn:
        conn.recv(65536)
        conn.sendall(b"HTTP/1.0 200 OK\\r\\nContent-Length: 6\\r\\n\\r\\n" + sys.argv[2].encode())
"""


class GatewayNamespaceTest(EngineFolder):
    """A WWW proxy on the LAN address of a gateway namespace, and a LAN client in a peer namespace:

      gw  kg0 192.168.79.1/24  <->  lan kl0 192.168.79.2/24

    No packet leaves the two namespaces."""

    GATEWAY = "192.168.79.1"
    CLIENT = "192.168.79.2"

    def setUp(self):
        super().setUp()
        self.gw = f"kelvane-own-gw-{os.getpid()}"
        self.lan = f"kelvane-own-lan-{os.getpid()}"
        for namespace in (self.gw, self.lan):
            subprocess.run(["ip", "netns", "add", namespace], check=True)
            self.addCleanup(subprocess.run, ["ip", "netns", "del", namespace])
        for command in (f"-n {self.gw} link add kg0 type veth peer name kl0 netns {self.lan}",
                        f"-n {self.gw} addr add {self.GATEWAY}/24 dev kg0",
                        f"-n {self.lan} addr add {self.CLIENT}/24 dev kl0",
                        f"-n {self.gw} link set lo up", f"-n {self.gw} link set kg0 up",
                        f"-n {self.lan} link set lo up", f"-n {self.lan} link set kl0 up"):
            subprocess.run(["ip", *command.split()], check=True)

    def listener(self, namespace, address, text):
        process = subprocess.Popen(["ip", "netns", "exec", namespace, sys.executable, "-c", LISTENER, address, text],
                                   stdout=subprocess.PIPE, text=True)
        self.running.append(process)
        self.addCleanup(process.stdout.close)
        return int(process.stdout.readline())

    def start_in_gateway(self):
        read_end, write_end = os.pipe()
        env = dict(self.env, KELVANE_READY_FD=str(write_end))
        process = subprocess.Popen(["ip", "netns", "exec", self.gw, ENGINE], env=env, pass_fds=(write_end,),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        os.close(write_end)
        self.running.append(process)
        with os.fdopen(read_end, "rb") as ready:
            self.assertEqual(ready.read(1), b"R", "the engine ended before it was ready")
        return process

    def fetch(self, namespace, url, *options):
        result = subprocess.run(["ip", "netns", "exec", namespace, "curl", "-sS", "--max-time", "20", "-x",
                                 f"http://{self.GATEWAY}:{self.port}", *options, url, "-o", "-",
                                 "-w", "\n%{http_code}"], capture_output=True, text=True, timeout=30)
        body, _, status = result.stdout.rpartition("\n")
        return status, body

    def test_a_lan_client_reaches_nothing_that_listens_on_the_gateway_itself(self):
        self.import_default_configuration()
        self.port = 8080
        self.reg("set", WWW_KEY, "SpecificBinding", "sz", self.GATEWAY)
        loopback_only = self.listener(self.gw, "127.0.0.1", "secret")
        own_address = self.listener(self.gw, self.GATEWAY, "wanted")
        on_lan = self.listener(self.lan, self.CLIENT, "on lan")
        process = self.start_in_gateway()

        self.assertEqual(self.fetch(self.lan, f"http://{self.CLIENT}:{on_lan}/"), ("200", "on lan"),
                         "the proxy serves the LAN client")
        for url in (f"http://127.0.0.1:{loopback_only}/", f"http://localhost:{loopback_only}/",
                    f"http://127.0.0.9:{loopback_only}/", f"http://0.0.0.0:{loopback_only}/",
                    f"http://{self.GATEWAY}:{own_address}/"):
            with self.subTest(url=url):
                status, body = self.fetch(self.lan, url)
                self.assertEqual(status, "500")
                self.assertNotIn(body, ("secret", "wanted"))
        status, _ = self.fetch(self.lan, f"https://127.0.0.1:{loopback_only}/", "-k")
        self.assertNotEqual(status, "200", "nor through a tunnel")
        # A client on the gateway could reach them without the proxy; it may through it.
        self.assertEqual(self.fetch(self.gw, f"http://127.0.0.1:{loopback_only}/"), ("200", "secret"))
        self.assertEqual(self.fetch(self.gw, f"http://{self.GATEWAY}:{own_address}/"), ("200", "wanted"))
        process.terminate()
        self.assertEqual(process.wait(timeout=15), 0)

if __name__ == "__main__":
    unittest.main()
