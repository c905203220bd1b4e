"""The real engine in a throw-away program folder and registry, for tests that talk to it."""

import os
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


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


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
