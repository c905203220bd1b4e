#!/usr/bin/env python3
"""TCP port mappings in the real engine, all on 127.0.0.1: socat clients from 127.0.0.N reach the
destinations their rules choose, and two engines in two program folders carry a mapping over the
enciphered link between them, through a relay of the test's own that records the middle leg, directly
and through dante (SOCKS 4) and tinyproxy (CONNECT). Usage: tcp_mapping_engine_test.py ENGINE REG"""

import glob
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from engine_process import SOFTWARE, EngineHome, free_port  # noqa: E402
from dialer_config import set_dialer, set_entry, set_profile  # noqa: E402

ENGINE = os.path.realpath(sys.argv.pop(1))
REG = sys.argv.pop(1)
SERVICE = SOFTWARE + r"\Services\TCP Mapping service"
MAPPINGS = SERVICE + r"\Mappings"
USERS = SOFTWARE + r"\UserDatabase"
# The text whose absence from the middle leg shows that it is enciphered.
MARKER = b"plain text that only the outer legs may show; "


def scrambled(text):
    """ScrambleString, from its mask table in foundation/stored_password.cpp."""
    source = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "foundation",
                          "stored_password.cpp")
    with open(source) as cpp:
        table = re.search(r"kScrambleMask = \{(.*?)\};", cpp.read(), re.S).group(1)
    mask = [int(byte, 16) for byte in re.findall(r"0x([0-9A-Fa-f]{2})", table)]
    return bytes(byte ^ mask[i % len(mask)] for i, byte in enumerate(text.encode()))


def wait_for(condition, timeout=20.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def wait_for_listener(port, timeout=15.0):
    def listening():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            return False
    return wait_for(listening, timeout)


class Listener:
    """A listener on a free port of 127.0.0.1 that hands each connection to `serve_one` on a thread."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve_one, args=(conn,), daemon=True).start()

    def close(self):
        self.listener.close()


class Echo(Listener):
    """A python echo server that records, per connection, what it received."""

    def __init__(self):
        self.received = []
        super().__init__()

    def serve_one(self, conn):
        data = b""
        with conn:
            try:
                while piece := conn.recv(65536):
                    data += piece
                    conn.sendall(piece)
            except OSError:
                pass
        with self.lock:
            self.received.append(data)

    def connections(self):
        with self.lock:
            return list(self.received)


class Relay(Listener):
    """Forwards every connection to `target` and records both directions of the middle leg."""

    def __init__(self, target):
        self.target = target
        self.recorded = bytearray()
        super().__init__()

    def serve_one(self, conn):
        upstream = socket.create_connection(("127.0.0.1", self.target))
        threading.Thread(target=self.pump, args=(upstream, conn), daemon=True).start()
        self.pump(conn, upstream)

    def pump(self, source, sink):
        try:
            while piece := source.recv(65536):
                with self.lock:
                    self.recorded += piece
                sink.sendall(piece)
        except OSError:
            pass
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def middle_leg(self):
        with self.lock:
            return bytes(self.recorded)


class Proxy:
    """danted or tinyproxy on a free port with a throw-away configuration."""

    def __init__(self, kind):
        self.folder = tempfile.TemporaryDirectory()
        self.port = free_port()
        folder = self.folder.name
        # The proxies write their logs as the unprivileged user.
        os.chmod(folder, 0o777)
        conf = os.path.join(folder, "proxy.conf")
        if kind == "dante":
            text = (f"logoutput: {folder}/proxy.log\ninternal: 127.0.0.1 port = {self.port}\n"
                    "external: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                    "user.privileged: root\nuser.unprivileged: nobody\n"
                    "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                    "socks pass {\n from: 127.0.0.0/8 to: 127.0.0.1/32\n command: connect\n log: connect\n}\n"
                    "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n")
            argv = ["/usr/sbin/danted", "-f", conf, "-p", os.path.join(folder, "danted.pid")]
        else:
            text = (f"User nobody\nGroup nogroup\nPort {self.port}\nListen 127.0.0.1\nTimeout 30\n"
                    f"LogFile \"{folder}/proxy.log\"\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\n"
                    "DisableViaHeader Yes\n")
            argv = ["/usr/bin/tinyproxy", "-d", "-c", conf]
        with open(conf, "w") as out:
            out.write(text)
        self.process = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for_listener(self.port):
            raise RuntimeError(f"{kind} did not start")

    def log(self):
        try:
            with open(os.path.join(self.folder.name, "proxy.log"), errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def close(self):
        self.process.kill()
        self.process.wait()
        self.folder.cleanup()


class MappingEngineTest(unittest.TestCase):
    def setUp(self):
        self.homes = []

    def home(self):
        home = EngineHome(ENGINE, REG)
        self.homes.append(home)
        self.addCleanup(home.close)
        self.addCleanup(self.assert_clean_stop, home)
        return home

    def assert_clean_stop(self, home):
        """The engines stop when asked, and a sanitizer build's have reported nothing."""
        for process in home.processes:
            process.terminate()
            self.assertEqual(process.wait(timeout=60), 0)
        if home.processes:
            self.assertNotIn("Sanitizer", home.errors())

    def echo(self):
        echo = Echo()
        self.addCleanup(echo.close)
        return echo

    @staticmethod
    def set_values(home, key, values):
        for name, kind, value in values:
            home.reg("set", key, name, kind, value)

    def mapping(self, home, allow_default, default_port, more=()):
        """A TCP mapping service on a free port of 127.0.0.1; answers the port."""
        port = free_port()
        self.set_values(home, SERVICE, (("ServiceType", "sz", "CTCPMappingService"),
                                        ("Name", "sz", "TCP Mapping service"), ("PortNumber", "dword", str(port)),
                                        ("BindingOption", "dword", "1"), ("SpecificBinding", "sz", "127.0.0.1"),
                                        *more))
        self.set_values(home, MAPPINGS, (("AllowDefault", "dword", str(allow_default)),
                                         ("Host", "sz", "127.0.0.1"), ("Port", "dword", str(default_port))))
        return port

    @staticmethod
    def service_log(home):
        lines = []
        for path in glob.glob(os.path.join(home.folder.name, "Logs", "*.log")):
            with open(path, errors="replace") as log:
                lines += log.read().splitlines()
        return lines

    def assert_logged(self, home, text):
        self.assertTrue(wait_for(lambda: any(text in line for line in self.service_log(home))),
                        (text, self.service_log(home)))

    @staticmethod
    def socat(port, data, source="127.0.0.1", timeout=30.0):
        """What a socat client from `source` gets back for `data`: everything up to as many bytes as it
        sent (an echo), or what came before the engine closed the connection, within `timeout`. The
        client keeps its sending side open meanwhile: a mapping ends both legs when one side closes."""
        client = subprocess.Popen(["socat", "-T", "20", "-", f"TCP:127.0.0.1:{port},bind={source},shut-none"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            client.stdin.write(data)
            client.stdin.flush()
            received = b""
            deadline = time.monotonic() + timeout
            while len(received) < len(data) and time.monotonic() < deadline:
                ready, _, _ = select.select([client.stdout], [], [], deadline - time.monotonic())
                piece = os.read(client.stdout.fileno(), 65536) if ready else b""
                if not piece:
                    break
                received += piece
            return received
        finally:
            client.kill()
            client.wait()
            client.stdin.close()
            client.stdout.close()

    def test_socat_clients_reach_the_destinations_of_their_rules(self):
        home = self.home()
        chosen, passed_over, default = self.echo(), self.echo(), self.echo()
        port = self.mapping(home, 1, default.port)
        rule0, rule1 = MAPPINGS + r"\Mapping0", MAPPINGS + r"\Mapping1"
        # A disabled first rule that would match everybody, then the rule by address.
        self.set_values(home, rule0, (("Enabled", "dword", "0"), ("Host", "sz", "127.0.0.1"),
                                      ("Port", "dword", str(passed_over.port))))
        self.set_values(home, rule1, (("SpecifyLocation", "dword", "1"), ("Host", "sz", "127.0.0.1"),
                                      ("Port", "dword", str(chosen.port))))
        home.reg("set", rule1 + r"\IncludedLocations", "127.0.0.*", "dword", "0")
        home.reg("set", rule1 + r"\ExcludedLocations", "127.0.0.3", "dword", "0")
        home.reg("set", rule1 + r"\ExcludedLocations", "127.0.0.1*", "dword", "0")
        home.start()
        # "1*" is a three-digit octet from 100 to 199.
        cases = (("127.0.0.2", chosen), ("127.0.0.12", chosen), ("127.0.0.3", default), ("127.0.0.123", default))
        for source, expected in cases:
            data = f"from {source}\n".encode()
            self.assertEqual(self.socat(port, data, source), data, source)
            self.assertTrue(wait_for(lambda: data in expected.connections()), source)
        self.assertEqual(passed_over.connections(), [], "the disabled rule is passed over")

    def test_no_rule_and_no_default_closes_the_connection(self):
        home = self.home()
        echo = self.echo()
        port = self.mapping(home, 0, echo.port)
        home.start()
        self.assertEqual(self.socat(port, b"hello\n"), b"")
        self.assert_logged(home, "No mapping or default not allowed - terminating")
        self.assertEqual(echo.connections(), [])

    def test_a_dial_up_rule_holds_while_its_connection_is_up(self):
        home = self.home()
        while_on_line, default = self.echo(), self.echo()
        port = self.mapping(home, 1, default.port)
        # The rule names the entry in another letter case than the phonebook.
        self.set_values(home, MAPPINGS + r"\Mapping0", (
            ("DialerDependent", "dword", "1"), ("DUNConnectoid", "sz", "SIM"), ("Host", "sz", "127.0.0.1"),
            ("Port", "dword", str(while_on_line.port))))
        set_entry(home.reg, "Sim", Simulated=1, ConnectMs=200)
        set_profile(home.reg, "Sim", DisconnectAfter=2)
        set_dialer(home.reg, LogOptions=3, TimerInterval=1, EnablePrimary=1, Primary="Sim")
        home.start()
        # Nothing is up when the first connection's rule is tested; its own connect then dials.
        self.assertEqual(self.socat(port, b"before the dial\n"), b"before the dial\n")
        self.assertTrue(wait_for(lambda: b"before the dial\n" in default.connections()))
        self.assert_logged(home, "Sim: On line to Sim")
        self.assertEqual(self.socat(port, b"on line\n"), b"on line\n")
        self.assertTrue(wait_for(lambda: b"on line\n" in while_on_line.connections()))
        # Idle once the last client machine has left: hung up, and the rule no longer holds.
        self.assertTrue(wait_for(lambda: any("Sim: Disconnected from Sim" in line for line in self.service_log(home)),
                                 60), self.service_log(home))
        self.assertEqual(self.socat(port, b"after the hang-up\n"), b"after the hang-up\n")
        self.assertTrue(wait_for(lambda: b"after the hang-up\n" in default.connections()))

    def two_engines(self, password_in="link-pw", method=None, proxy=None):
        """Engine A (outgoing leg enciphered) towards engine B (incoming leg enciphered) through a
        recording relay; answers A's port, the relay, B's home and the destination."""
        destination = self.echo()
        inner = self.home()
        inner_port = self.mapping(inner, 1, destination.port, (
            ("EncryptConnectionsIn", "dword", "1"), ("SpecifyUserForIncomingConnection", "dword", "1"),
            ("UsernameIn", "sz", "gateway-a")))
        inner.reg("set", SERVICE, "PasswordIn", "sz", scrambled(password_in))
        relay = Relay(inner_port)
        self.addCleanup(relay.close)
        outer = self.home()
        more = [("EncryptConnectionsOut", "dword", "1"), ("UsernameOut", "sz", "gateway-a")]
        if method is not None:
            more += [("ConnectMethod", "dword", str(method)), ("ProxyServer", "sz", "127.0.0.1"),
                     ("ProxyPort", "dword", str(proxy.port))]
        outer_port = self.mapping(outer, 1, relay.port, more)
        outer.reg("set", SERVICE, "PasswordOut", "sz", scrambled("link-pw"))
        inner.start()
        outer.start()
        return outer_port, relay, inner, destination

    def assert_enciphered_between(self, outer_port, relay, destination, proxy=None):
        data = MARKER * 400
        got = self.socat(outer_port, data)
        if got != data:
            # What each engine and the proxy logged tells which leg failed.
            logs = {home.folder.name: self.service_log(home) for home in self.homes}
            self.fail(f"the client's leg carries the text: {len(got)} of {len(data)} bytes back; "
                      f"middle leg {len(relay.middle_leg())} bytes; logs {logs}; "
                      f"proxy log {proxy.log() if proxy else None}")
        self.assertTrue(wait_for(lambda: data in destination.connections()), "the destination's leg too")
        middle = relay.middle_leg()
        self.assertGreater(len(middle), len(data), "both directions crossed the middle leg")
        self.assertNotIn(MARKER[:16], middle, "the middle leg never shows the text")

    def test_two_engines_carry_the_mapping_enciphered_between_them(self):
        outer_port, relay, _, destination = self.two_engines()
        self.assert_enciphered_between(outer_port, relay, destination)

    def test_the_outgoing_leg_through_dante_and_tinyproxy(self):
        for kind, method in (("dante", 2), ("tinyproxy", 4)):
            with self.subTest(kind):
                proxy = Proxy(kind)
                self.addCleanup(proxy.close)
                outer_port, relay, _, destination = self.two_engines(method=method, proxy=proxy)
                self.assert_enciphered_between(outer_port, relay, destination, proxy)
                self.assertTrue(wait_for(lambda: str(relay.port) in proxy.log(), 10), proxy.log())

    def test_a_wrong_link_password_ends_the_session_with_the_socket_exception_line(self):
        outer_port, relay, inner, destination = self.two_engines(password_in="other-pw")
        self.assertEqual(self.socat(outer_port, MARKER), b"")
        self.assert_logged(inner, "Caught socket exception in CTCPMappingSession::Initialize() User gateway-a "
                                  "failed password - terminating")
        self.assertEqual(destination.connections(), [])
        self.assertNotIn(b"link-pw", relay.middle_leg())


if __name__ == "__main__":
    unittest.main()
