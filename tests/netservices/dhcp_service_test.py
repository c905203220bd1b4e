"""The DHCP server of the real engine, in a gateway namespace (192.168.77.1/24 on a veth pair) with a
LAN client namespace of the test's own: dhclient leases, renews and releases through it, and crafted
requests (built and read with scapy) try its edge cases. Nothing leaves the two namespaces.
Runs under the system's python3, which has python3-scapy. Usage: dhcp_service_test.py ENGINE REG [CASE...]"""

import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from engine_folder import ENGINE, ServiceEngineFolder, wait_for  # noqa: E402
from engine_process import DHCP_KEY, SOFTWARE  # noqa: E402

from scapy.layers.dhcp import BOOTP, DHCP  # noqa: E402

PEER = os.path.join(os.path.dirname(os.path.realpath(__file__)), "dhcp_peer.py")
LEASES = SOFTWARE + r"\DHCP\Leases"
MAC = bytes.fromhex("02aabbccdd01")
REGEDIT_DHCP = DHCP_KEY.replace("HKLM", "HKEY_LOCAL_MACHINE")


def run(*command, check=True):
    return subprocess.run(command, capture_output=True, text=True, check=check, timeout=120)


def options_of(reply):
    """The reply's DHCP options as (name, value) pairs in wire order, up to "end"."""
    return [option for option in reply[DHCP].options if isinstance(option, tuple)]


def options_end(raw):
    """The offset of the END of the options field."""
    at = 240
    while raw[at] != 255:
        at += 1 if raw[at] == 0 else 2 + raw[at + 1]
    return at


def request(*options, op=1, ciaddr="0.0.0.0", tail=b""):
    return bytes(BOOTP(op=op, chaddr=MAC, ciaddr=ciaddr, xid=0x1234, flags=0x8000) / DHCP(options=list(options))) + tail


class DHCPNamespaceTest(ServiceEngineFolder):
    SERVICE = "DHCP Service"
    GATEWAY = "192.168.77.1"
    # Extra REGEDIT4 text below the service's key ("Database\..."), per test.
    database = ""

    def setUp(self):
        super().setUp()
        if shutil.which("ip") is None or run("ip", "netns", "add", f"kdhcp-probe-{os.getpid()}", check=False).returncode:
            self.skipTest("network namespaces cannot be made here")
        run("ip", "netns", "del", f"kdhcp-probe-{os.getpid()}")
        suffix = f"{os.getpid()}"
        self.gw, self.lan = "kdhcp-gw-" + suffix, "kdhcp-lan-" + suffix
        for namespace in (self.gw, self.lan):
            run("ip", "netns", "add", namespace)
            self.addCleanup(run, "ip", "netns", "del", namespace, check=False)
            run("ip", "-n", namespace, "link", "set", "lo", "up")
        run("ip", "-n", self.gw, "link", "add", "kg0", "type", "veth", "peer", "name", "kl0", "netns", self.lan)
        run("ip", "-n", self.gw, "addr", "add", self.GATEWAY + "/24", "dev", "kg0")
        # A second network of the gateway: with it the gateway routes, and names itself the router.
        run("ip", "-n", self.gw, "link", "add", "kx0", "type", "veth", "peer", "name", "kx1")
        run("ip", "-n", self.gw, "addr", "add", "10.77.99.1/24", "dev", "kx0")
        for namespace, device in ((self.gw, "kg0"), (self.gw, "kx0"), (self.gw, "kx1"), (self.lan, "kl0")):
            run("ip", "-n", namespace, "link", "set", device, "up")
        self.configure()
        self.start_foreground(command=["ip", "netns", "exec", self.gw, ENGINE])

    def configure(self):
        text = (f'REGEDIT4\n\n[{REGEDIT_DHCP}]\n"Enabled"=dword:00000001\n"PortNumber"=dword:00000043\n"BindingOption"=dword:00000001\n'
                f'"SpecificBinding"="{self.GATEWAY}"\n"LogOptions"=dword:000003ff\n' + self.database)
        path = os.path.join(self.home, "dhcp.reg")
        with open(path, "w") as file:
            file.write(text)
        self.reg("import", path)

    def lease_value(self, address, name):
        return self.reg_get(LEASES + "\\" + address, name)


def scope_text(duration, first, last):
    """A scope of 192.168.77.<first>..<last> bound to the gateway, as REGEDIT4 text."""
    key = f"{REGEDIT_DHCP}\\Database\\Scopes\\0000000001"
    return (f'\n[{key}]\n"ScopeID"=dword:00000001\n"NetMask"=dword:ffffff00\n'
            f'"BoundInterface"="192.168.77.1"\n"LeaseDuration"=dword:{duration:08x}\n"Enabled"=dword:00000001\n'
            f'\n[{key}\\InclusionRange]\n"StartAddress"=dword:c0a84d{first:02x}\n"EndAddress"=dword:c0a84d{last:02x}\n')


def global_option(code, data):
    key = f"{REGEDIT_DHCP}\\Database\\GlobalOptions\\{code}"
    return (f'\n[{key}]\n"Option"=dword:{code:08x}\n"OptionLength"=dword:{len(data):08x}\n'
            f'"OptionData"=hex:{",".join(f"{b:02x}" for b in data)}\n')


class DhclientTest(DHCPNamespaceTest):
    """dhclient with its lease and pid files in the test folder and a script of ours that records
    what it was given (never the system's dhclient-script)."""

    def dhclient(self, *args):
        folder = self.home
        self.record = os.path.join(folder, "dhclient.record")
        script = os.path.join(folder, "dhclient.sh")
        with open(script, "w") as file:
            file.write(f"""#!/bin/sh
echo "$reason ip=$new_ip_address mask=$new_subnet_mask routers=$new_routers dns=$new_domain_name_servers" >> {self.record}
case "$reason" in
    BOUND|RENEW|REBIND|REBOOT) ip addr replace "$new_ip_address/24" dev "$interface" ;;
esac
exit 0
""")
        os.chmod(script, 0o755)
        files = ["-lf", os.path.join(folder, "dhclient.leases"), "-pf", os.path.join(folder, "dhclient.pid"),
                 "-sf", script]
        self.addCleanup(self.stop_dhclient, files)
        return subprocess.run(["ip", "netns", "exec", self.lan, "dhclient", *args, *files, "kl0"],
                              capture_output=True, text=True, timeout=90)

    def stop_dhclient(self, files):
        pid_file = files[3]
        try:
            with open(pid_file) as file:
                pid = int(file.read().strip())
            os.kill(pid, 15)
        except (OSError, ValueError):
            pass

    def records(self):
        try:
            with open(self.record) as file:
                return file.read().splitlines()
        except OSError:
            return []


class AutomaticScopeTest(DhclientTest):
    def test_a_lease_of_the_automatic_scope_with_router_and_dns_then_released(self):
        result = self.dhclient("-1", "-v")
        self.assertEqual(result.returncode, 0, result.stderr)
        bound = [line for line in self.records() if line.startswith("BOUND")]
        self.assertEqual(bound, ["BOUND ip=192.168.77.2 mask=255.255.255.0 routers=192.168.77.1 dns=192.168.77.1"],
                         self.records())
        self.assertEqual(self.lease_value("192.168.77.2", "ClientStatus"), "2")
        self.assert_logged("Offering the client")
        self.assert_logged("Binding the client")
        result = self.dhclient("-r", "-v")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(wait_for(lambda: self.lease_value("192.168.77.2", "ClientStatus") == "3"))
        self.assertEqual(self.lease_value("192.168.77.2", "LeaseDuration"), "1")


class RenewalTest(DhclientTest):
    database = scope_text(20, 10, 20)

    def test_a_twenty_second_lease_is_renewed(self):
        result = self.dhclient("-1", "-v")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(any(line.startswith("BOUND ip=192.168.77.10 ") for line in self.records()), self.records())
        self.assertTrue(wait_for(lambda: any(line.startswith("RENEW ip=192.168.77.10 ") for line in self.records()),
                                 timeout=40), self.records())
        self.assertEqual(self.lease_value("192.168.77.10", "ClientStatus"), "2")
        self.assertEqual(self.lease_value("192.168.77.10", "LeaseDuration"), "20")


class CraftedRequestTest(DHCPNamespaceTest):
    """Requests built with scapy, sent by dhcp_peer.py in the LAN namespace."""

    def setUp(self):
        super().setUp()
        self.peer = subprocess.Popen(["ip", "netns", "exec", self.lan, "/usr/bin/python3", PEER, "kl0"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.stop_peer)
        self.assertEqual(self.peer.stdout.readline().strip(), "ready")

    def stop_peer(self):
        self.peer.stdin.close()
        self.peer.stdout.close()
        self.peer.wait(timeout=30)

    def exchange(self, message, wait=4.0):
        """The replies to `message` (bytes) as raw bytes."""
        self.peer.stdin.write(f"{wait} {message.hex()}\n")
        self.peer.stdin.flush()
        return [bytes.fromhex(reply) for reply in self.peer.stdout.readline().split()]

    def one_reply(self, message):
        replies = self.exchange(message)
        self.assertEqual(len(replies), 1, replies)
        return replies[0]


class EdgeCaseTest(CraftedRequestTest):
    # Configured router and name server options replace the automatic ones.
    database = (scope_text(600, 10, 20) + global_option(15, b"lan.test") + global_option(42, bytes([192, 168, 77, 9])) +
                global_option(3, bytes([192, 168, 77, 254])) + global_option(6, bytes([192, 168, 77, 253])))

    def offer(self, *extra):
        reply = self.one_reply(request(("message-type", "discover"), *extra, "end"))
        return BOOTP(reply), reply

    def test_cases(self):
        with self.subTest("parameter request list 6, 3, 15 comes right after 53, 54, 51 and 1"):
            offer, raw = self.offer(("param_req_list", [6, 3, 15]))
            self.assertEqual(options_of(offer), [
                ("message-type", 2), ("server_id", self.GATEWAY), ("lease_time", 600), ("subnet_mask", "255.255.255.0"),
                ("name_server", "192.168.77.253"), ("router", "192.168.77.254"), ("domain", b"lan.test"),
                ("NTP_server", "192.168.77.9")])
            self.assertEqual(offer.yiaddr, "192.168.77.10")
            self.assertEqual(offer.siaddr, self.GATEWAY)
            self.assertGreaterEqual(len(raw), 300)
        with self.subTest("the reply ends after END, zero-padded, however long the request"):
            raw = self.one_reply(request(("message-type", "discover"), "end", tail=b"\xee" * 300))
            self.assertEqual(len(raw), 300)
            end = options_end(raw)
            self.assertEqual(raw[end + 1:], bytes(len(raw) - end - 1))
        with self.subTest("a request of 243 bytes, no END, gets its whole options"):
            short = request()[:240] + bytes([53, 1, 1])
            self.assertEqual(len(short), 243)
            raw = self.one_reply(short)
            self.assertEqual(len(raw), 300)
            self.assertIn(("subnet_mask", "255.255.255.0"), options_of(BOOTP(raw)))
        with self.subTest("op 2 and a datagram under 240 bytes get no answer"):
            self.assertEqual(self.exchange(request(("message-type", "discover"), "end", op=2)), [])
            self.assertEqual(self.exchange(request(("message-type", "discover"), "end")[:239]), [])
        with self.subTest("a request for another address gets a NAK with option 54"):
            nak = BOOTP(self.one_reply(request(("message-type", "request"), ("requested_addr", "192.168.77.15"),
                                               ("server_id", self.GATEWAY), "end")))
            self.assertEqual(options_of(nak)[:2], [("message-type", 6), ("server_id", self.GATEWAY)])
        with self.subTest("short options 50 and 54 are absent: ciaddr is the wanted address"):
            message = request(("message-type", "request"), "end", ciaddr="192.168.77.10")
            message = message[:240] + bytes([50, 3, 192, 168, 77, 54, 2, 9, 9]) + message[240:]
            ack = BOOTP(self.one_reply(message))
            self.assertEqual(options_of(ack)[0], ("message-type", 5))
            self.assertEqual(ack.yiaddr, "192.168.77.10")
            self.assertTrue(wait_for(lambda: self.lease_value("192.168.77.10", "ClientStatus") == "2"))
        with self.subTest("a request naming another server drops the lease and gets no answer"):
            self.assertEqual(self.exchange(request(("message-type", "request"), ("requested_addr", "192.168.77.10"),
                                                   ("server_id", "192.168.77.254"), "end")), [])
            self.assertTrue(wait_for(lambda: self.lease_value("192.168.77.10", "ClientStatus") is None))
        with self.subTest("a decline deletes the lease"):
            ack = BOOTP(self.one_reply(request(("message-type", "request"), "end", ciaddr="192.168.77.10")))
            self.assertEqual(options_of(ack)[0], ("message-type", 5))
            self.assertEqual(self.lease_value("192.168.77.10", "ClientStatus"), "2")
            self.assertEqual(self.exchange(request(("message-type", "decline"), "end", ciaddr="192.168.77.10")), [])
            self.assertTrue(wait_for(lambda: self.lease_value("192.168.77.10", "ClientStatus") is None))
            self.assertIn("Warning, potential conflict with the IP address 192.168.77.10", self.service_log())
        with self.subTest("the service goes on"):
            offer, _ = self.offer()
            self.assertEqual(offer.yiaddr, "192.168.77.10")


class OverflowTest(CraftedRequestTest):
    # 202 bytes fit the options field; 122 more open the file field (option 52 value 1); 62 more open
    # the sname field (value 3).
    database = (scope_text(600, 10, 20) + global_option(40, b"a" * 200) + global_option(41, b"b" * 120) +
                global_option(43, b"c" * 60))

    def test_options_spread_into_file_then_sname(self):
        raw = self.one_reply(request(("message-type", "discover"), "end"))
        options = raw[240:]
        overload = options.index(bytes([52, 1]))
        self.assertEqual(options[overload + 2], 3)
        self.assertEqual(raw[108:108 + 2], bytes([41, 120]))
        self.assertEqual(raw[44:44 + 2], bytes([43, 60]))
        self.assertEqual(raw[44 + 62], 255)


class UdhcpcTest(DHCPNamespaceTest):
    def test_busybox_udhcpc_gets_a_lease_with_router_and_dns(self):
        record = os.path.join(self.home, "udhcpc.record")
        script = os.path.join(self.home, "udhcpc.sh")
        with open(script, "w") as file:
            file.write(f'#!/bin/sh\necho "$1 ip=$ip mask=$subnet router=$router dns=$dns" >> {record}\nexit 0\n')
        os.chmod(script, 0o755)
        result = subprocess.run(["ip", "netns", "exec", self.lan, "busybox", "udhcpc", "-f", "-q", "-n", "-t", "5",
                                 "-i", "kl0", "-s", script], capture_output=True, text=True, timeout=90)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(record) as file:
            lines = file.read().splitlines()
        self.assertIn("bound ip=192.168.77.2 mask=255.255.255.0 router=192.168.77.1 dns=192.168.77.1", lines)
        self.assertEqual(self.lease_value("192.168.77.2", "ClientStatus"), "2")


def lease_text(address, name, state, stamp, duration):
    key = f"{LEASES.replace('HKLM', 'HKEY_LOCAL_MACHINE')}\\{address}"
    return (f'\n[{key}]\n"IPAddress"="{address}"\n"MACAddress"=""\n"ComputerName"="{name}"\n'
            f'"ClientStatus"=dword:{state:08x}\n"ScopeID"=dword:00000001\n"TimeStamp"=dword:{stamp:08x}\n'
            f'"LeaseDuration"=dword:{duration:08x}\n')


class ReuseTest(CraftedRequestTest):
    """Three addresses: two released leases and a free address that answers its echo."""
    now = int(time.time())
    database = (scope_text(600, 10, 12) + lease_text("192.168.77.10", "recent", 3, now - 100, 1) +
                lease_text("192.168.77.11", "oldest", 3, now - 5000, 1))

    def configure(self):
        # The LAN holds 192.168.77.12 already: it answers the gateway's echo.
        run("ip", "-n", self.lan, "addr", "add", "192.168.77.12/24", "dev", "kl0")
        super().configure()

    def test_the_released_lease_that_expired_longest_ago_is_reused(self):
        offer = BOOTP(self.one_reply(request(("message-type", "discover"), ("hostname", b"newcomer"), "end")))
        self.assertEqual(offer.yiaddr, "192.168.77.11")
        self.assertIsNone(self.lease_value("192.168.77.11", "ClientStatus"), "the old lease left the registry")


class RelayTest(CraftedRequestTest):
    """dhcrelay in a third namespace between the LAN (10.1.2.0/24) and the gateway."""

    RELAY_LAN, RELAY_UP = "10.1.2.1", "192.168.77.2"

    def configure(self):
        # LAN -- relay -- gateway: the LAN's end moves from the gateway to the relay.
        self.relay = "kdhcp-relay-" + str(os.getpid())
        run("ip", "netns", "add", self.relay)
        self.addCleanup(run, "ip", "netns", "del", self.relay, check=False)
        run("ip", "-n", self.relay, "link", "set", "lo", "up")
        run("ip", "-n", self.gw, "link", "del", "kg0")
        run("ip", "-n", self.gw, "link", "add", "kg0", "type", "veth", "peer", "name", "kr0", "netns", self.relay)
        run("ip", "-n", self.relay, "link", "add", "kr1", "type", "veth", "peer", "name", "kl0", "netns", self.lan)
        run("ip", "-n", self.gw, "addr", "add", self.GATEWAY + "/24", "dev", "kg0")
        run("ip", "-n", self.relay, "addr", "add", self.RELAY_UP + "/24", "dev", "kr0")
        run("ip", "-n", self.relay, "addr", "add", self.RELAY_LAN + "/24", "dev", "kr1")
        for namespace, device in ((self.gw, "kg0"), (self.relay, "kr0"), (self.relay, "kr1"), (self.lan, "kl0")):
            run("ip", "-n", namespace, "link", "set", device, "up")
        run("ip", "-n", self.gw, "route", "add", "10.1.2.0/24", "via", self.RELAY_UP)
        super().configure()
        self.relay_process = subprocess.Popen(
            ["ip", "netns", "exec", self.relay, "dhcrelay", "-4", "-d", "-q", "-pf",
             os.path.join(self.home, "dhcrelay.pid"), "-iu", "kr0", "-id", "kr1", self.GATEWAY],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_relay)
        time.sleep(1)

    def stop_relay(self):
        self.relay_process.terminate()
        self.relay_process.wait(timeout=30)

    def test_a_relayed_discover_is_answered_through_the_relay_with_it_as_router(self):
        offer = BOOTP(self.one_reply(request(("message-type", "discover"), "end")))
        self.assertEqual(offer.giaddr, self.RELAY_LAN)
        self.assertEqual(offer.yiaddr, "10.0.0.1", "the relay's classful network")
        options = dict(options_of(offer))
        self.assertEqual(options["router"], self.RELAY_LAN)
        self.assertEqual(options["subnet_mask"], "255.0.0.0")
        self.assertIn("Getting offer for 192.168.77.1, 0.0.0.0, , 02AABBCCDD01, 10.1.2.1", self.service_log())


class RefusalTest(CraftedRequestTest):
    """An access right that grants nobody: a DISCOVER gets nothing, a REQUEST a NAK."""
    database = (scope_text(600, 10, 20) + f'\n[{REGEDIT_DHCP}\\AccessRights]\n"RightType"=dword:00000000\n'
                '"Description"="Access"\n"IncludeDefaultRights"=dword:00000000\n')

    def test_a_client_refused_by_rule(self):
        self.assertEqual(self.exchange(request(("message-type", "discover"), ("hostname", b"intruder"), "end")), [])
        nak = BOOTP(self.one_reply(request(("message-type", "request"), ("hostname", b"intruder"),
                                           ("requested_addr", "192.168.77.10"), "end")))
        self.assertEqual(options_of(nak)[:2], [("message-type", 6), ("server_id", self.GATEWAY)])
        self.assertEqual(self.service_log().count("Client intruder denied access to server by rule"), 2)
        self.assertIsNone(self.lease_value("192.168.77.10", "ClientStatus"))


class PublicNetworkTest(CraftedRequestTest):
    """The gateway's LAN address is public (a documentation network, inside the namespaces only)."""
    GATEWAY = "198.51.100.1"

    def test_a_public_network_is_not_served(self):
        self.assertEqual(self.exchange(request(("message-type", "discover"), ("hostname", b"far"), "end")), [])
        log = self.service_log()
        self.assertIn("DHCP service will not operate.  You have no private interfaces bound, and public address "
                      "allocation is denied.  You may need to renumber your network", log)
        self.assertIn("Client far denied access - nonprivate address allocation denied", log)


if __name__ == "__main__":
    unittest.main()
