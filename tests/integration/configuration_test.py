#!/usr/bin/env python3
"""The first-run services of the real engine, made from the installer's "Setup" values, and the
engine's own "Settings". Every engine that listens on fixed ports runs in a network namespace of its
own (made here, with the pid in its name), so that no test meets another's ports and no packet leaves
the machine. Usage: configuration_test.py ENGINE REG [Test ...]"""

import os
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from engine_folder import ENGINE, REG, SETTINGS, WWW_KEY, EngineFolder, free_port  # noqa: E402

ROOT = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..")
SOFTWARE = r"HKLM\SOFTWARE\Varn Software\Kelvane"
SETUP = SOFTWARE + r"\Setup"
SERVICES = SOFTWARE + r"\Services"

# A local origin inside a namespace: prints its port, then answers every GET with "origin".
ORIGIN = """
import http.server, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200); self.send_header("Content-Length", "6"); self.end_headers()
        self.wfile.write(b"origin")
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
"""


class NamespaceFolder(EngineFolder):
    """A program folder whose engine runs in a namespace of its own with only the loop-back up."""

    def setUp(self):
        super().setUp()
        self.ns = f"kelvane-cfg-{os.getpid()}-{id(self) % 100000}"
        made = subprocess.run(["ip", "netns", "add", self.ns], capture_output=True, text=True)
        if made.returncode != 0:
            self.skipTest(f"no network namespace can be made here: {made.stderr.strip()}")
        self.addCleanup(subprocess.run, ["ip", "netns", "del", self.ns])
        self.ip("link", "set", "lo", "up")

    def ip(self, *args):
        subprocess.run(["ip", "-n", self.ns, *args], check=True)

    def in_namespace(self, *command, **options):
        return subprocess.run(["ip", "netns", "exec", self.ns, *command], capture_output=True, text=True,
                              timeout=60, **options)

    def start_in_namespace(self):
        return self.start_foreground(command=["ip", "netns", "exec", self.ns, ENGINE])

    def stop(self, process):
        process.terminate()
        _, errors = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 0, errors)
        return errors.decode(errors="replace")

    def listening(self, port):
        """The local addresses listening on TCP `port` in the namespace."""
        lines = self.in_namespace("ss", "-Hltn").stdout.splitlines()
        return sorted(line.split()[3] for line in lines if line.split()[3].endswith(f":{port}"))

    def setup(self, **values):
        for name, value in values.items():
            kind = "dword" if isinstance(value, int) else "sz"
            self.reg("set", SETUP, name, kind, str(value))

    def value(self, service, name, subkey=""):
        return self.reg_get(SERVICES + "\\" + service + (("\\" + subkey) if subkey else ""), name)


class RunShFirstRunTest(NamespaceFolder):
    def test_first_run_makes_the_www_proxy_on_the_loopback_only(self):
        # run.sh's own preparation of a fresh folder, then the engine as run.sh starts it.
        self.reg("delete", SERVICES)
        prepared = subprocess.run([os.path.join(ROOT, "scripts", "prepare-home.sh"), REG], capture_output=True,
                                  text=True, env=self.env, timeout=60)
        self.assertEqual(prepared.returncode, 0, prepared.stderr)
        self.assertEqual(self.reg_get(SETUP, "InstallProxies"), "1")
        self.assertIsNone(self.reg_get(SETUP, "SecureInstall"))
        origin = subprocess.Popen(["ip", "netns", "exec", self.ns, sys.executable, "-c", ORIGIN],
                                  stdout=subprocess.PIPE, text=True)
        self.running.append(origin)
        self.addCleanup(origin.stdout.close)
        origin_port = int(origin.stdout.readline())
        process = self.start_in_namespace()
        fetched = self.in_namespace("curl", "-sS", "--max-time", "20", "-x", "http://127.0.0.1:8080",
                                    f"http://127.0.0.1:{origin_port}/")
        self.assertEqual(fetched.stdout, "origin", fetched.stderr)
        self.assertEqual(self.listening(8080), ["127.0.0.1:8080"])
        self.stop(process)
        self.assertFalse(self.key_exists(SETUP), "the engine removes the installer's values")
        self.assertEqual(self.value("WWW Proxy server", "PortNumber"), "8080")
        self.assertEqual(self.value("WWW Proxy server", "SpecificBinding"), "127.0.0.1")
        self.assertEqual(self.value("DNS Service", "PortNumber"), "8053")


class SetupTableTest(NamespaceFolder):
    def test_the_table_in_order_with_bad_values_counted_as_missing(self):
        self.setup(InstallProxies=1, InstallFTP=1, InstallSOCKS=1, InstallWWW=1, WWWProxyPort=8081,
                   InternalWWWServer="intranet", InternalWWWPort=8888, SMTPServer="mail.example.net",
                   InternalSMTPServer="10.0.0.5", InternalSMTPPort=2525, IRCServer="irc.example.net",
                   IRCPort=7000, NewsServer="news.example.net", NewsPort="120", IMAP4Server="imap.example.net",
                   IMAP4Port=70000, InstallLogServer=1, InstallTelnet="1")
        process = self.start_in_namespace()
        self.assertEqual(self.listening(8081), ["127.0.0.1:8081"])
        errors = self.stop(process)
        self.assertIn("First-run service CFTPService is not part of this program - skipped", errors)
        self.assertNotIn("CTelnetService", errors, "an InstallTelnet that is no DWORD counts as missing")
        cases = [
            ("WWW Proxy server", "", {"PortNumber": "8081", "NonProxyRequestAction": "1",
                                      "NonProxyRequestHost": "intranet", "NonProxyRequestPort": "8888",
                                      "BindingOption": "1", "SpecificBinding": "127.0.0.1"}),
            ("SOCKS Proxy server", "", {"BindingOption": "1", "SpecificBinding": "127.0.0.1"}),
            ("SMTP Mapping", "", {"Description": "Enables sending Internet mail", "PortNumber": "25"}),
            ("SMTP Mapping", "Mappings", {"AllowDefault": "1", "Host": "10.0.0.5", "Port": "2525"}),
            ("SMTP Mapping", r"Mappings\Mapping0", {"Host": "mail.example.net", "Port": "25",
                                                    "SpecifyLocation": "1", "SpecifyUser": "0",
                                                    "DialerDependent": "0"}),
            ("SMTP Mapping", r"Mappings\Mapping0\IncludedLocations", {"10.0.0.5": "0"}),
            ("IRC Mapping", "", {"Description": "Enables access to IRC network", "PortNumber": "6667"}),
            ("IRC Mapping", "Mappings", {"Host": "irc.example.net", "Port": "7000"}),
            ("News (NNTP) Mapping", "", {"Description": "Enables access to Internet News", "PortNumber": "119"}),
            ("News (NNTP) Mapping", "Mappings", {"Host": "news.example.net", "Port": "119"}),
            ("IMAP4 Mapping", "", {"Description": "Enables access to Mail using IMAP4 Protocol",
                                   "PortNumber": "143"}),
            ("IMAP4 Mapping", "Mappings", {"Host": "imap.example.net", "Port": "143"}),
            ("Logfile Server", "", {"Description": "WWW Server for viewing log files", "PortNumber": "8010",
                                    "NonProxyRequestAction": "3", "DefaultFilename": "index.htm",
                                    "AllowDirectoryBrowsing": "1"}),
        ]
        for service, subkey, expected in cases:
            for name, value in expected.items():
                with self.subTest(service=service, subkey=subkey, value=name):
                    self.assertEqual(self.value(service, name, subkey), value)

    def test_smtp_without_an_internal_server_maps_to_the_external_one_without_rules(self):
        self.setup(InstallProxies=1, SMTPServer="mail.example.net", InternalSMTPPort=2525)
        self.stop(self.start_in_namespace())
        self.assertEqual(self.value("SMTP Mapping", "Host", "Mappings"), "mail.example.net")
        self.assertEqual(self.value("SMTP Mapping", "Port", "Mappings"), "25")
        self.assertFalse(self.key_exists(SERVICES + r"\SMTP Mapping\Mappings\Mapping0"))

    def test_without_install_proxies_nothing_is_made(self):
        self.setup(InstallWWW=1, WWWProxyPort=8081)
        self.stop(self.start_in_namespace())
        self.assertFalse(self.key_exists(SERVICES + r"\WWW Proxy server"))


class SecureInstallTest(NamespaceFolder):
    """The gateway's namespace holds a private LAN address and a public one on its veth pair."""

    PRIVATE = "192.168.77.1"
    PUBLIC = "198.51.100.1"

    def addresses(self, *addresses):
        self.ip("link", "add", "kc0", "type", "veth", "peer", "name", "kc1")
        for device, address in zip(("kc0", "kc1"), addresses):
            self.ip("addr", "add", f"{address}/24", "dev", device)
        self.ip("link", "set", "kc0", "up")
        self.ip("link", "set", "kc1", "up")

    def secure_first_run(self):
        self.setup(InstallProxies=1, InstallWWW=1, WWWProxyPort=8081, SecureInstall=1)
        process = self.start_in_namespace()
        listening = self.listening(8081)
        self.stop(process)
        self.assertEqual(self.value("WWW Proxy server", "BindingOption"), "2")
        return listening

    def test_first_run_services_bind_the_loopback_and_the_lan_never_the_public_address(self):
        self.addresses(self.PRIVATE, self.PUBLIC)
        self.assertEqual(self.secure_first_run(), sorted(["127.0.0.1:8081", f"{self.PRIVATE}:8081"]))

    def test_a_public_address_that_the_probe_leaves_unmarked_is_not_bound_either(self):
        # Without a private address beside it, only the reference probe could mark the public one.
        self.addresses(self.PUBLIC)
        self.assertEqual(self.secure_first_run(), ["127.0.0.1:8081"])


class SilentUpstream:
    """A SOCKS 4 server that takes the connection and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.accepted = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                self.accepted.append(self.sock.accept()[0])
            except OSError:
                return

    def close(self):
        for connection in self.accepted:
            connection.close()
        self.sock.close()


class SOCKSUpstreamTimeoutTest(EngineFolder):
    def test_a_silent_socks4_upstream_is_given_up_after_the_setting(self):
        self.import_default_configuration()
        port = free_port()
        upstream = SilentUpstream()
        self.addCleanup(upstream.close)
        for name, kind, value in (("PortNumber", "dword", str(port)), ("ConnectMethod", "dword", "2"),
                                  ("ProxyServer", "sz", "127.0.0.1"), ("ProxyPort", "dword", str(upstream.port))):
            self.reg("set", WWW_KEY, name, kind, value)
        # Longer than the exact read's own pacing (5 s) and far shorter than the 30 s default.
        self.reg("set", SETTINGS, "DownstreamSOCKSConnectTimeout", "dword", "8000")
        process = self.start_foreground()
        started = time.monotonic()
        result = subprocess.run(["curl", "-sS", "--max-time", "60", "-x", f"http://127.0.0.1:{port}",
                                 "http://127.0.0.1:9/", "-o", "/dev/null", "-w", "%{http_code}"],
                                capture_output=True, text=True, timeout=90)
        elapsed = time.monotonic() - started
        self.assertNotEqual(result.stdout, "200")
        self.assertGreaterEqual(elapsed, 7.5)
        self.assertLess(elapsed, 28)
        process.terminate()
        self.assertEqual(process.wait(timeout=60), 0)
        self.assertEqual(self.reg_get(SETTINGS, "DownstreamSOCKSConnectTimeout"), "8000")


if __name__ == "__main__":
    unittest.main()
