"""The DNS service of the real engine, asked by real clients: dig and plain datagrams on 127.0.0.1 at
a free port, and, in network namespaces of the test's own, getent on a LAN client whose resolv.conf
names the gateway, with a python3-dnslib name server as the gateway's outside world. Only names that
the gateway answers itself are asked outside the namespaces, so no look-up leaves this machine.
Usage: dns_service_test.py ENGINE REG [CASE...]"""

import os
import re
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from engine_folder import ENGINE, ServiceEngineFolder, wait_for  # noqa: E402
from engine_process import DNS_KEY, SOFTWARE  # noqa: E402

UPSTREAM = os.path.join(os.path.dirname(os.path.realpath(__file__)), "dnslib_upstream.py")
LEASES = SOFTWARE + r"\DHCP\Leases"


def computer_name():
    return socket.gethostname()[:15]


def query(name, qtype=1, flags=0x0100, ident=0x1234):
    labels = b"".join(bytes([len(label)]) + label.encode() for label in name.split(".")) + b"\0"
    return struct.pack("!HHHHHH", ident, flags, 1, 0, 0, 0) + labels + struct.pack("!HH", qtype, 1)


class DNSServiceFolder(ServiceEngineFolder):
    SERVICE = "DNS Service"


class DigTest(DNSServiceFolder):
    """dig at the service on 127.0.0.1."""

    def setUp(self):
        super().setUp()
        self.reg("set", DNS_KEY, "LogOptions", "dword", "1023")
        self.start_foreground()

    def dig(self, *args):
        result = subprocess.run(["dig", "@127.0.0.1", "-p", str(self.dns_port), "+time=10", "+tries=1", *args],
                                capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result.stdout

    def status(self, output):
        return re.search(r"status: (\w+)", output).group(1)

    def answers(self, output):
        return re.findall(r"^(\S+)\s+(\d+)\s+IN\s+A\s+(\S+)$", output, re.M)

    def test_own_names_in_any_case_answer_with_the_interface_of_the_query(self):
        for name in ("KELVANE", "KeLvAnE", "kelvane", computer_name().lower(), computer_name().upper()):
            with self.subTest(name=name):
                output = self.dig(name)
                self.assertEqual(self.status(output), "NOERROR", output)
                # Under the question's own name, with TTL 0.
                self.assertEqual(self.answers(output), [(name + ".", "0", "127.0.0.1")], output)

    def test_with_and_without_edns_the_reply_parses_cleanly(self):
        for option in ("+edns", "+noedns", "+edns=0", "+bufsize=1232"):
            with self.subTest(option=option):
                output = self.dig(option, "kelvane")
                self.assertNotIn("WARNING", output)
                self.assertNotIn("extra bytes", output)
                self.assertIn("ANSWER: 1, AUTHORITY: 0, ADDITIONAL: 0", output)
                self.assertEqual(self.answers(output), [("kelvane.", "0", "127.0.0.1")])

    def test_flags_of_the_reply(self):
        output = self.dig("+adflag", "+cdflag", "kelvane")
        flags = re.search(r"flags: ([a-z ]+);", output).group(1).split()
        # QR, AA, RA set; RD and CD kept; AD not claimed.
        self.assertEqual(sorted(flags), ["aa", "cd", "qr", "ra", "rd"], output)
        output = self.dig("+nordflag", "kelvane")
        self.assertNotIn("rd", re.search(r"flags: ([a-z ]+);", output).group(1).split())

    def test_an_address_literal_is_a_name_error(self):
        for name in ("192.168.0.1", "127.0.0.1", "255.255.255.255"):
            with self.subTest(name=name):
                output = self.dig(name)
                self.assertEqual(self.status(output), "NXDOMAIN", output)
                self.assertEqual(self.answers(output), [])

    def test_other_types_are_refused_with_their_lines(self):
        output = self.dig("+noedns", "mail.example.test", "MX")
        self.assertEqual(self.status(output), "FORMERR", output)
        output = self.dig("+noedns", "kelvane", "TYPE30")
        self.assertEqual(self.status(output), "FORMERR", output)
        output = self.dig("+noedns", "kelvane", "CH", "A")
        self.assertEqual(self.status(output), "FORMERR", output)
        output = self.dig("+opcode=1", "kelvane")
        self.assertIn("opcode: IQUERY, status: NOTIMP", output)
        self.assertNotIn("extra bytes", output)
        self.assertTrue(wait_for(lambda: "OPCODE_IQUERY" in self.service_log()))
        log = self.service_log()
        self.assertIn("Error:\tReceived unsupported DNS Query - TYPE_MX for mail.example.test", log)
        self.assertIn("Error:\tReceived unsupported DNS OPCODE - OPCODE_IQUERY", log)
        self.assertEqual(log.count("Received unsupported"), 2, log)

    def test_each_query_is_a_session_with_its_lines(self):
        self.dig("kelvane")
        self.assertTrue(wait_for(lambda: "Terminated exit code 0" in self.service_log()))
        log = self.service_log()
        self.assertIn("Requested:\tDNS: Address lookup for kelvane", log)
        self.assertIn("Created:", log)


class DatagramTest(DNSServiceFolder):
    """Hand-made datagrams, the malformed ones included."""

    def setUp(self):
        super().setUp()
        self.start_foreground()
        self.client = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.client.settimeout(10)
        self.addCleanup(self.client.close)

    def ask(self, datagram, timeout=10):
        self.client.settimeout(timeout)
        self.client.sendto(datagram, ("127.0.0.1", self.dns_port))
        reply, sender = self.client.recvfrom(4096)
        self.assertEqual(sender, ("127.0.0.1", self.dns_port))
        return reply

    def assert_answer(self, reply, ident, question_end):
        self.assertEqual(reply[:2], struct.pack("!H", ident))
        self.assertEqual(reply[3] & 0x0F, 0)
        self.assertEqual(struct.unpack("!HHHH", reply[4:12]), (1, 1, 0, 0))
        owner = b"\x07kelvane\x00"
        self.assertEqual(reply[question_end:], owner + struct.pack("!HHIH", 1, 1, 0, 4) + bytes([127, 0, 0, 1]))

    def test_a_plain_query_is_answered_after_its_question(self):
        datagram = query("kelvane", ident=7)
        self.assert_answer(self.ask(datagram), 7, len(datagram))

    def test_a_pointer_to_offset_300_is_followed(self):
        header = struct.pack("!HHHHHH", 9, 0x0100, 1, 0, 0, 0)
        question = b"\xc1\x2c" + struct.pack("!HH", 1, 1)
        filler = bytes(300 - len(header) - len(question))
        datagram = header + question + filler + b"\x07kelvane\x00"
        self.assertEqual(datagram.index(b"\x07kelvane"), 300)
        # Cut after the question: the filler and the name at 300 do not come back.
        self.assert_answer(self.ask(datagram), 9, len(header) + len(question))

    def test_malformed_queries_get_a_format_error(self):
        cases = {
            "name past the end": struct.pack("!HHHHHH", 1, 0x0100, 1, 0, 0, 0) + b"\x07kelv",
            "pointer past the end": struct.pack("!HHHHHH", 2, 0x0100, 1, 0, 0, 0) + b"\xc3\xff\x00\x01\x00\x01",
            "pointer loop": struct.pack("!HHHHHH", 3, 0x0100, 1, 0, 0, 0) + b"\xc0\x0c\x00\x01\x00\x01",
            "no type and class": struct.pack("!HHHHHH", 4, 0x0100, 1, 0, 0, 0) + b"\x07kelvane\x00\x00",
            "control byte in a label": query("kel\x00vane", ident=5),
            "dot in a label": struct.pack("!HHHHHH", 6, 0x0100, 1, 0, 0, 0) + b"\x03a.b\x00\x00\x01\x00\x01",
            "name over 253": query(".".join(["a" * 63] * 4), ident=8),
        }
        for label, datagram in cases.items():
            with self.subTest(case=label):
                reply = self.ask(datagram)
                self.assertEqual(reply[:2], datagram[:2])
                self.assertEqual(reply[2] & 0x80, 0x80)
                self.assertEqual(reply[3] & 0x0F, 1)
                self.assertEqual(reply[6:12], bytes(6))
                self.assertLessEqual(len(reply), len(datagram))

    def test_a_datagram_under_twelve_bytes_gets_a_bare_header(self):
        reply = self.ask(b"\xab\xcd\x01\x00\x00")
        self.assertEqual(len(reply), 12)
        self.assertEqual(reply[:2], b"\xab\xcd")
        self.assertEqual(reply[3] & 0x0F, 1)
        self.assertEqual(reply[4:], bytes(8))

    def test_a_reply_gets_no_answer_and_the_service_goes_on(self):
        self.client.sendto(query("kelvane", flags=0x8180, ident=11), ("127.0.0.1", self.dns_port))
        datagram = query("kelvane", ident=12)
        # Only the answer to the query comes back.
        self.assert_answer(self.ask(datagram), 12, len(datagram))

    def test_a_burst_of_queries_is_answered_in_full(self):
        for ident in range(200):
            self.client.sendto(query("kelvane", ident=ident), ("127.0.0.1", self.dns_port))
        seen = set()
        self.client.settimeout(20)
        while len(seen) < 200:
            reply, _ = self.client.recvfrom(4096)
            seen.add(struct.unpack("!H", reply[:2])[0])
        self.assertEqual(seen, set(range(200)))


def run(*command, check=True):
    return subprocess.run(command, capture_output=True, text=True, timeout=60, check=check)


class LANNamespaceTest(DNSServiceFolder):
    """A gateway namespace with the engine and its dnslib upstream, and a LAN client namespace joined
    to it by a veth pair. The DNS service is the one the engine makes itself: its automatic binding
    takes the gateway's private LAN address."""

    GATEWAY, CLIENT = "10.53.0.1", "10.53.0.2"

    def setUp(self):
        super().setUp()
        # The service as a stored configuration without an address: validation binds it as the
        # engine's own; a short time-out for the look-up that does not end.
        self.reg("delete", DNS_KEY)
        for name, kind, value in (("ServiceType", "sz", "CDNSService"), ("Name", "sz", "DNS Service"),
                                  ("PortNumber", "dword", "53"), ("BindingOption", "dword", "1"),
                                  ("SpecificBinding", "sz", ""), ("SessionTimeout", "dword", "2"),
                                  ("LogOptions", "dword", "1023")):
            self.reg("set", DNS_KEY, name, kind, value)
        suffix = str(os.getpid())
        self.gw, self.lan = "kdns-gw-" + suffix, "kdns-lan-" + suffix
        # The gateway's resolver outwaits the slow name, so that its look-up ends only with an answer.
        for namespace, resolver, wait in ((self.gw, "127.0.0.1", 20), (self.lan, self.GATEWAY, 5)):
            run("ip", "netns", "add", namespace)
            self.addCleanup(run, "ip", "netns", "del", namespace, check=False)
            files = "/etc/netns/" + namespace
            os.makedirs(files, exist_ok=True)
            self.addCleanup(subprocess.run, ["rm", "-rf", files])
            with open(files + "/resolv.conf", "w") as conf:
                conf.write(f"nameserver {resolver}\noptions attempts:1 timeout:{wait}\n")
            with open(files + "/hosts", "w") as hosts:
                hosts.write("127.0.0.1 localhost\n")
            run("ip", "-n", namespace, "link", "set", "lo", "up")
        run("ip", "-n", self.gw, "link", "add", "kg0", "type", "veth", "peer", "name", "kl0", "netns", self.lan)
        run("ip", "-n", self.gw, "addr", "add", self.GATEWAY + "/24", "dev", "kg0")
        run("ip", "-n", self.lan, "addr", "add", self.CLIENT + "/24", "dev", "kl0")
        run("ip", "-n", self.gw, "link", "set", "kg0", "up")
        run("ip", "-n", self.lan, "link", "set", "kl0", "up")
        self.import_leases()
        self.start_upstream()
        self.start_engine()

    def import_leases(self):
        now = int(time.time())
        leases = [("10.53.0.5", "printer", 2, now, 3600), ("10.53.0.6", "offered", 1, now, 3600),
                  ("10.53.0.7", "released", 3, now, 3600), ("10.53.0.8", "expired", 2, now - 7200, 3600),
                  ("10.53.0.9", "reserved", 4, now, 0xFFFFFFFF)]
        text = "REGEDIT4\n"
        for number, (address, name, state, stamp, duration) in enumerate(leases):
            text += (f'\n[{LEASES.replace("HKLM", "HKEY_LOCAL_MACHINE")}\\{address}]\n"IPAddress"="{address}"\n'
                     f'"MACAddress"="00005E00530{number}"\n"ComputerName"="{name}"\n'
                     f'"ClientStatus"=dword:{state:08x}\n"ScopeID"=dword:00000000\n'
                     f'"TimeStamp"=dword:{stamp:08x}\n"LeaseDuration"=dword:{duration:08x}\n')
        path = os.path.join(self.home, "leases.reg")
        with open(path, "w") as file:
            file.write(text)
        self.reg("import", path)

    def start_upstream(self):
        self.upstream = subprocess.Popen(
            ["ip", "netns", "exec", self.gw, "/usr/bin/python3", UPSTREAM, "www.upstream.test=10.9.9.9",
             "printer.example.test=10.9.9.10", "alias.upstream.test>www.upstream.test", "slow.upstream.test~12",
             "failing.upstream.test!", "empty.upstream.test?"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop_upstream)
        self.assertEqual(self.upstream.stdout.readline().strip(), "ready")

    def stop_upstream(self):
        self.upstream.stdin.close()
        self.upstream.stdout.close()
        try:
            self.upstream.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.upstream.kill()
            self.upstream.wait()

    def start_engine(self):
        self.start_foreground(command=["ip", "netns", "exec", self.gw, ENGINE])
        # Ready means started: the service listens on the gateway's LAN address.
        self.assertTrue(wait_for(lambda: f"{self.GATEWAY}:53" in run("ip", "netns", "exec", self.gw, "ss", "-lnu").stdout))

    def getent(self, name):
        result = run("ip", "netns", "exec", self.lan, "getent", "ahostsv4", name, check=False)
        addresses = sorted({line.split()[0] for line in result.stdout.splitlines()})
        return result.returncode, addresses

    def test_lan_client_resolves_through_the_gateway(self):
        cases = [("KELVANE", [self.GATEWAY]), (computer_name(), [self.GATEWAY]), ("printer", ["10.53.0.5"]),
                 ("PRINTER", ["10.53.0.5"]), ("reserved", ["10.53.0.9"]), ("www.upstream.test", ["10.9.9.9"]),
                 ("alias.upstream.test", ["10.9.9.9"]), ("printer.example.test", ["10.9.9.10"])]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(self.getent(name), (0, expected))

    def test_leases_that_are_not_held_do_not_answer(self):
        # Each goes to the upstream, which does not know them: a name error.
        for name in ("offered", "released", "expired"):
            with self.subTest(name=name):
                self.assertEqual(self.dig(name), "NXDOMAIN")
                self.assertEqual(self.getent(name), (2, []))

    def dig(self, name):
        result = run("ip", "netns", "exec", self.lan, "dig", "@" + self.GATEWAY, "+time=8", "+tries=1", name,
                     check=False)
        found = re.search(r"status: (\w+)", result.stdout)
        return found.group(1) if found else None

    def test_outside_failures_keep_their_codes(self):
        # A name that does not exist, and one without an address: name errors; a failing server: a
        # server failure.
        self.assertEqual(self.dig("nosuch.upstream.test"), "NXDOMAIN")
        self.assertEqual(self.dig("empty.upstream.test"), "NXDOMAIN")
        self.assertEqual(self.dig("failing.upstream.test"), "SERVFAIL")
        self.assertEqual(self.dig("www.upstream.test"), "NOERROR")

    def test_a_look_up_that_does_not_end_is_left_to_the_idle_time_out(self):
        # No reply: the session ends at its time-out and cancels its look-up.
        self.assertIsNone(self.dig("slow.upstream.test"))
        self.assertTrue(wait_for(lambda: "Terminated exit code 2" in self.service_log(), timeout=30),
                        self.service_log())
        # The service goes on, and the look-up's late end (the upstream answers at last) sends nothing.
        self.assertEqual(self.getent("www.upstream.test"), (0, ["10.9.9.9"]))
        time.sleep(8)
        self.assertEqual(self.getent("alias.upstream.test"), (0, ["10.9.9.9"]))
        self.assertEqual(self.service_log().count("Terminated exit code 2"), 1)

    def test_the_service_does_not_answer_on_the_loopback(self):
        # The automatic binding took the LAN address only; the upstream holds 127.0.0.1:53.
        listening = run("ip", "netns", "exec", self.gw, "ss", "-lnup").stdout.splitlines()
        engine = [line.split()[3] for line in listening if "kelvane-engine" in line]
        self.assertEqual([local for local in engine if local.endswith(":53")], [f"{self.GATEWAY}:53"], listening)


if __name__ == "__main__":
    unittest.main()
