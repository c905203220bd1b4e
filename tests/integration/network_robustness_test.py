#!/usr/bin/env python3
"""The real engine as a hostile client and an unlucky operator would try it: urgent data, a quick
restart, a reply before the close, the descriptor limit, bursts, a damaged store and slow clients.
Every client is a raw socket on 127.0.0.1. Usage: network_robustness_test.py ENGINE REG [TestClass ...]"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

# The shared fixture takes ENGINE and REG from the command line.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
import engine_folder as base  # noqa: E402
from engine_process import read_until_end  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system time of a process so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def cpu_over(pid, seconds):
    before = cpu_seconds(pid)
    time.sleep(seconds)
    return cpu_seconds(pid) - before


def contents(path):
    with open(path, "rb") as file:
        return file.read()


def connect(port, timeout=10.0):
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


class ProxyFolder(base.EngineFolder):
    """A program folder with the packaged WWW proxy on a free port and an origin server."""

    def setUp(self):
        super().setUp()
        self.import_default_configuration()
        self.port = base.free_port()
        self.reg("set", base.WWW_KEY, "PortNumber", "dword", str(self.port))
        origin = base.http.server.ThreadingHTTPServer(("127.0.0.1", 0), base.Origin)
        threading.Thread(target=origin.serve_forever, daemon=True).start()
        self.addCleanup(origin.server_close)
        self.addCleanup(origin.shutdown)
        self.origin_url = f"http://127.0.0.1:{origin.server_address[1]}/file"

    def curl(self):
        return subprocess.run(["curl", "-sS", "--max-time", "20", "-x", f"http://127.0.0.1:{self.port}",
                               self.origin_url, "-o", "-"], capture_output=True, timeout=30)

    def assert_proxies(self):
        result = self.curl()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, base.Origin.BODY)

    def stop(self, process):
        process.terminate()
        status = process.wait(timeout=30)
        self.assertEqual(status, 0, process.stderr.read().decode(errors="replace")[-6000:])


class UrgentDataTest(ProxyFolder):
    def test_urgent_byte_inside_a_request_is_answered_and_nothing_spins(self):
        process = self.start_foreground()
        with connect(self.port) as client:
            client.sendall(f"GET {self.origin_url} HTTP/1.0\r\nX-Note: a".encode())
            time.sleep(0.2)
            client.send(b"b", socket.MSG_OOB)  # what a Telnet client sends on Ctrl-C
            time.sleep(0.2)
            client.sendall(b"c\r\n\r\n")
            reply = read_until_end(client, timeout=20)
        self.assertTrue(reply.startswith(b"HTTP/1.0 200"), reply[:200])
        self.assertTrue(reply.endswith(base.Origin.BODY))
        self.assertLess(cpu_over(process.pid, 2.0), 0.2, "an engine thread keeps running")
        self.stop(process)


class RestartTest(ProxyFolder):
    def time_wait_on_the_port(self):
        result = subprocess.run(["ss", "-Htan", "state", "time-wait", f"sport = :{self.port}"],
                                capture_output=True, text=True, timeout=10)
        return result.stdout.strip() != ""

    def test_restart_within_a_minute_listens_again(self):
        process = self.start_foreground()
        # The proxy ends the connection first, so its side of it stays in TIME_WAIT.
        with connect(self.port) as client:
            client.sendall(f"GET {self.origin_url} HTTP/1.0\r\n\r\n".encode())
            self.assertTrue(read_until_end(client, timeout=20).endswith(base.Origin.BODY))
        self.stop(process)
        self.assertTrue(self.time_wait_on_the_port())
        process = self.start_foreground()
        self.assert_proxies()
        self.stop(process)

    def test_a_port_in_use_is_an_event_log_line(self):
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", self.port))
            holder.listen()
            process = self.start_foreground()
            errors = [line[2] for line in self.event_lines() if line[1] == "error"]
            self.stop(process)
        self.assertTrue(any("WWW Proxy server" in line and "127.0.0.1" in line and str(self.port) in line
                            and "10048" in line for line in errors), errors)


class NoticeBeforeCloseTest(ProxyFolder):
    def test_header_past_the_bound_in_one_send_gets_its_page(self):
        process = self.start_foreground()
        for size in (100 * 1024, 1024 * 1024):
            header = b"GET http://127.0.0.1/ HTTP/1.0\r\nX-Long: " + b"x" * size + b"\r\n\r\n"
            replies = [None] * 10

            def ask(index):
                try:
                    with connect(self.port) as client:
                        client.sendall(header)
                        replies[index] = read_until_end(client)
                except OSError as failure:
                    replies[index] = repr(failure).encode()

            askers = [threading.Thread(target=ask, args=(i,)) for i in range(10)]
            for asker in askers:
                asker.start()
            for asker in askers:
                asker.join(60)
            with self.subTest(size=size):
                for reply in replies:
                    self.assertTrue(reply is not None and reply.startswith(b"HTTP/1.0 400"),
                                    reply[:200] if reply else reply)
        self.stop(process)


class DescriptorLimitTest(ProxyFolder):
    def start_limited(self, limit):
        """The engine in a shell that lowered its own descriptor limit (`limit`: ulimit's arguments)."""
        return self.start_foreground(command=["bash", "-c", f'ulimit {limit} && exec "$0"', base.ENGINE])

    def service_log_size(self):
        folder = os.path.join(self.home, "Logs")
        return sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder))

    def test_accept_failures_back_off_and_serving_resumes(self):
        self.reg("set", base.WWW_KEY, "LogOptions", "dword", "0xffffffff")
        process = self.start_limited("-n 64")
        # A proxy that has served before. (A sanitizer build needs it too: its runtime checks an
        # object's type the first time with the help of a pipe, which it cannot make while every
        # descriptor is taken, and then reports a fault that is none.)
        self.assert_proxies()
        # And one that has failed to connect: the first socket exception is then not the one that an
        # accept without descriptors throws.
        closed_port = base.free_port()
        subprocess.run(["curl", "-sS", "--max-time", "20", "-x", f"http://127.0.0.1:{self.port}",
                        f"http://127.0.0.1:{closed_port}/", "-o", "/dev/null"], capture_output=True, timeout=30)
        slow = []
        try:
            for _ in range(100):
                slow.append(connect(self.port))
            time.sleep(1.0)
            log_before = self.service_log_size()
            self.assertLess(cpu_over(process.pid, 2.0), 0.3, "the accept path spins")
            self.assertLess(self.service_log_size() - log_before, 20000, "the log grows with every accept")
        finally:
            for client in slow:
                client.close()
        # The slow clients are gone: their sessions end, their descriptors come back.
        deadline = time.monotonic() + 30
        while True:
            result = self.curl()
            if result.returncode == 0 or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        if result.returncode != 0 and process.poll() is not None:
            self.fail(f"the engine ended with {process.returncode}: {process.stderr.read()[-3000:]!r}")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, base.Origin.BODY)
        self.stop(process)
        # A run of failures is one line when it begins and one with its count when it ends, so the two
        # lines alternate and the last run has ended once serving resumed. How many runs there are is
        # not the listener's to choose: once the slow clients close, the connections still queued are
        # taken in waves as the ended sessions give their descriptors back (a session costs its socket
        # and its thread's event set and wake-up), and a wave that uses them all up begins a run.
        log = self.service_log_text()
        self.assertIn("Accepting connections failed with error 10024", log)
        self.assertRegex(log, r"Accepting connections again after [1-9][0-9]* failed accepts \(error 10024\)")
        runs = re.findall(r"Accepting connections (failed with error|again after)", log)
        self.assertEqual(runs, ["failed with error", "again after"] * (len(runs) // 2), "a line for each failure")
        # Every queued connection was taken in the end: the last request came after all of them.
        self.assertGreaterEqual(log.count("\tCreated:"), len(slow) + 1, "a queued connection was lost")

    def service_log_text(self):
        folder = os.path.join(self.home, "Logs")
        return "".join(contents(os.path.join(folder, name)).decode(errors="replace") for name in os.listdir(folder))

    def test_engine_raises_its_soft_limit_to_the_hard_one(self):
        process = self.start_limited("-S -n 64")
        with open(f"/proc/{process.pid}/limits") as limits:
            line = next(line for line in limits if line.startswith("Max open files"))
        soft, hard = line.split()[3:5]
        self.assertEqual(soft, hard)
        self.stop(process)


class BurstTest(ProxyFolder):
    def listen_backlog(self):
        result = subprocess.run(["ss", "-Hltn", f"sport = :{self.port}"], capture_output=True, text=True,
                                timeout=10)
        return int(result.stdout.split()[2])

    def test_listener_has_the_longest_queue_and_a_burst_is_taken_at_once(self):
        process = self.start_foreground()
        with open("/proc/sys/net/core/somaxconn") as limit:
            self.assertEqual(self.listen_backlog(), min(int(limit.read()), 4096))
        # Opened at once, every connection completes without a retry of its connection request
        # (the first comes after a second).
        clients = []
        try:
            started = time.monotonic()
            for _ in range(300):
                client = socket.socket()
                client.setblocking(False)
                client.connect_ex(("127.0.0.1", self.port))
                clients.append(client)
            pending = list(clients)
            while pending and time.monotonic() - started < 5:
                pending = [c for c in pending if not self.established(c)]
                time.sleep(0.01)
            self.assertEqual(pending, [])
            self.assertLess(time.monotonic() - started, 0.9)
            # Every connection is admitted: each gets its answer.
            for client in clients[:20]:
                client.setblocking(True)
                client.sendall(f"GET {self.origin_url} HTTP/1.0\r\n\r\n".encode())
            for client in clients[:20]:
                self.assertTrue(read_until_end(client, timeout=30).startswith(b"HTTP/1.0 200"))
        finally:
            for client in clients:
                client.close()
        self.stop(process)

    @staticmethod
    def established(client):
        try:
            client.getpeername()
            return True
        except OSError:
            return False


class DamagedStoreTest(base.EngineFolder):
    def make_store(self):
        self.import_default_configuration()
        store = os.path.join(self.home, "registry.db")
        # A checkpoint brings the whole store into its main file.
        subprocess.run(["sqlite3", store, "PRAGMA wal_checkpoint(TRUNCATE);"], check=True, capture_output=True)
        return store

    def damaged(self, name, damage):
        path = os.path.join(self.home, name)
        shutil.copyfile(self.make_store(), path)
        damage(path)
        return path

    def test_engine_refuses_a_store_it_cannot_read_and_leaves_it_alone(self):
        def truncate(path):
            os.truncate(path, os.path.getsize(path) // 2)

        def overwrite(path):
            with open(path, "r+b") as store:
                store.write(b"\xff" * 512)

        def not_sqlite(path):
            with open(path, "w") as store:
                store.write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\x]\n")

        def empty(path):
            os.truncate(path, 0)

        def directory(path):
            os.remove(path)
            os.mkdir(path)

        for name, damage in (("truncated.db", truncate), ("overwritten.db", overwrite),
                             ("text.db", not_sqlite), ("empty.db", empty), ("folder.db", directory)):
            with self.subTest(store=name):
                path = self.damaged(name, damage)
                before = None if os.path.isdir(path) else contents(path)
                env = dict(self.env, KELVANE_REGISTRY=path)
                try:
                    result = subprocess.run([base.ENGINE], env=env, capture_output=True, timeout=20)
                except subprocess.TimeoutExpired:
                    self.fail("the engine runs on a store it cannot read")
                self.assertNotEqual(result.returncode, 0)
                errors = [line[2] for line in self.event_lines() if line[1] == "error"]
                self.assertTrue(any(path in line for line in errors), errors)
                if before is not None:
                    self.assertEqual(contents(path), before, "the store was changed")
                    self.assertFalse(os.path.exists(path + "-wal") and os.path.getsize(path + "-wal") > 0)


class SlowClientTest(ProxyFolder):
    def test_a_dribbled_header_ends_at_the_session_time_out(self):
        self.reg("set", base.WWW_KEY, "SessionTimeout", "dword", "3")
        process = self.start_foreground()
        with connect(self.port) as client:
            client.sendall(b"GET http://127.0.0.1/ HTTP/1.0\r\n")
            started = time.monotonic()
            ended = None
            while time.monotonic() - started < 20:
                try:
                    client.send(b"X")
                    client.settimeout(0.5)
                    if client.recv(4096) == b"":
                        ended = time.monotonic() - started
                        break
                except socket.timeout:
                    continue
                except OSError:
                    ended = time.monotonic() - started
                    break
        self.assertIsNotNone(ended, "a byte now and then holds the session")
        self.assertLess(ended, 12)
        self.assert_proxies()  # and the proxy serves on
        self.stop(process)

    def test_a_header_a_byte_at_a_time_is_answered(self):
        process = self.start_foreground()
        header = f"GET {self.origin_url} HTTP/1.0\r\nX-Long: ".encode() + b"x" * 60000 + b"\r\n\r\n"
        with connect(self.port, timeout=60) as client:
            for index in range(len(header)):
                client.send(header[index:index + 1])
                if index % 64 == 0:
                    time.sleep(0.0005)  # so that the pieces reach the engine one by one
            reply = read_until_end(client, timeout=60)
        self.assertTrue(reply.startswith(b"HTTP/1.0 200"), reply[:200])
        self.assertTrue(reply.endswith(base.Origin.BODY))
        self.stop(process)


if __name__ == "__main__":
    unittest.main()
