"""The real engine in a throw-away program folder and registry, for tests that talk to it."""

import os
import random
import socket
import subprocess
import tempfile
import time

SOFTWARE = r"HKLM\SOFTWARE\Varn Software\Kelvane"


DNS_KEY = SOFTWARE + r"\Services\DNS Service"
DHCP_KEY = SOFTWARE + r"\Services\DHCP Service"


def read_until_end(sock, timeout=10.0):
    """Everything the peer sends until it ends the stream; raises on a reset."""
    sock.settimeout(timeout)
    data = b""
    while True:
        piece = sock.recv(65536)
        if not piece:
            return data
        data += piece


def wait_for(condition, timeout=15.0, step=0.02):
    """True once `condition()` holds, polled every `step` seconds; its last answer after `timeout`."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


# A port handed out here stays unbound until the engine binds it, seconds later. A port that the
# system picked (bind to port 0) would be in its ephemeral range, where any other test's listener or
# connection may take it meanwhile (seen: a service failing to start with "error 10048"). So the ports
# come from below that range, which the system never hands out by itself, and each is reserved by a
# file of its own, so that tests running in parallel never hand out the same one.
PORT_RESERVATIONS = os.path.join(tempfile.gettempdir(), "kelvane-test-ports")
# Longer than any test holds a port unbound (a restart between two engines on the same port, say).
RESERVATION_LIFETIME_S = 30 * 60
RESERVED_PORT_COUNT = 12000


def first_ephemeral_port():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as text:
            return int(text.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def reserve_port(port):
    """True when `port` was not reserved by a live reservation, and is now ours."""
    path = os.path.join(PORT_RESERVATIONS, str(port))
    for _ in range(2):
        try:
            os.close(os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o666))
            return True
        except FileExistsError:
            try:
                if time.time() - os.path.getmtime(path) < RESERVATION_LIFETIME_S:
                    return False
                os.unlink(path)
            except FileNotFoundError:
                pass
    return False


def bindable(port, kind):
    with socket.socket(socket.AF_INET, kind) as probe:
        try:
            probe.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def free_port_of(kind):
    os.makedirs(PORT_RESERVATIONS, mode=0o777, exist_ok=True)
    first_ephemeral = first_ephemeral_port()
    low, high = max(1024, first_ephemeral - RESERVED_PORT_COUNT), first_ephemeral - 1
    for _ in range(1000):
        port = random.randint(low, high)
        if reserve_port(port) and bindable(port, kind):
            return port
    raise RuntimeError(f"no free port between {low} and {high}")


def free_port():
    return free_port_of(socket.SOCK_STREAM)


def free_udp_port():
    return free_port_of(socket.SOCK_DGRAM)


def dns_service_values(port):
    """The DNS service on 127.0.0.1 at `port`, as kelvane-reg "set" arguments: every engine start
    makes a DNS service, and one of its own would answer on the machine's interfaces."""
    return [(DNS_KEY, name, kind, value) for name, kind, value in (
        ("ServiceType", "sz", "CDNSService"), ("Name", "sz", "DNS Service"), ("Description", "sz", "DNS Service"),
        ("PortNumber", "dword", str(port)), ("BindingOption", "dword", "1"), ("SpecificBinding", "sz", "127.0.0.1"))]


def dhcp_service_values():
    """The DHCP service disabled, as kelvane-reg "set" arguments: every engine start makes a DHCP
    service, and one of its own would serve the machine's network."""
    return [(DHCP_KEY, name, kind, value) for name, kind, value in (
        ("ServiceType", "sz", "CDHCPService"), ("Name", "sz", "DHCP Service"), ("Description", "sz", "DHCP Service"),
        ("PortNumber", "dword", "67"), ("Enabled", "dword", "0"), ("BindingOption", "dword", "1"), ("SpecificBinding", "sz", "127.0.0.1"))]


class EngineHome:
    """A program folder with its registry; `reg` runs kelvane-reg on it, `start` the engine."""

    def __init__(self, engine, reg):
        self.engine_path, self.reg_path = os.path.realpath(engine), reg
        self.folder = tempfile.TemporaryDirectory()
        home = self.folder.name
        self.env = dict(os.environ, KELVANE_HOME=home, KELVANE_REGISTRY=os.path.join(home, "registry.db"),
                        KELVANE_EVENT_LOG=os.path.join(home, "events.log"))
        self.env.pop("KELVANE_READY_FD", None)
        self.processes = []
        # The interface table's reference server: a local one, so that no start probes the Internet.
        self.reg("set", SOFTWARE + r"\Settings", "InternetReferenceHost", "sz", "127.0.0.1")
        self.dns_port = free_udp_port()
        for values in dns_service_values(self.dns_port) + dhcp_service_values():
            self.reg("set", *values)

    def reg(self, *args):
        result = subprocess.run([self.reg_path, *args], capture_output=True, text=True, env=self.env, timeout=30)
        if result.returncode != 0:
            raise RuntimeError(f"kelvane-reg {args}: {result.stderr}")
        return result.stdout

    def start(self, prefix=()):
        """Runs the engine in the foreground (through `prefix`, a command that ends by running its
        arguments, such as "ip netns exec NAME") and answers it once it has signalled ready."""
        read_end, write_end = os.pipe()
        env = dict(self.env, KELVANE_READY_FD=str(write_end))
        # Its standard error (a sanitizer's report, for one) stays in the folder's "engine.err".
        with open(os.path.join(self.folder.name, "engine.err"), "ab") as errors:
            process = subprocess.Popen([*prefix, self.engine_path], env=env, pass_fds=(write_end,),
                                       stdout=subprocess.DEVNULL, stderr=errors)
        os.close(write_end)
        self.processes.append(process)
        with os.fdopen(read_end, "rb") as ready:
            if ready.read(1) != b"R":
                raise RuntimeError("the engine ended before it was ready")
        return process

    def errors(self):
        """What the engines of this folder wrote to their standard error."""
        with open(os.path.join(self.folder.name, "engine.err"), errors="replace") as errors:
            return errors.read()

    def close(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.folder.cleanup()
