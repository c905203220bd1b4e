#!/usr/bin/env python3
"""The SOCKS proxy of the real engine hands connections over: a plain HTTP request through a CONNECT to
port 8080 goes to a WWW session, a CONNECT to the gateway's own WWW service port to that service.
Everything runs on a loopback address of the test's own (127.0.0.x), on which the origin servers
listen at ports 8080 and 8081. Usage: socks_handover_test.py ENGINE REG [Test ...]"""

import glob
import os
import re
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from engine_folder import WWW_KEY, EngineFolder, wait_for  # noqa: E402
from engine_process import SOFTWARE, read_until_end  # noqa: E402
from link_peer import read_exact  # noqa: E402

SOCKS_KEY = SOFTWARE + r"\Services\SOCKS Proxy server"
CACHE_KEY = SOFTWARE + r"\Cache"
WWW_NAME = "WWW Proxy server"
BODY = bytes(range(256)) * 64
REPLY = b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(BODY) + BODY
GRANTED = bytes([5, 0, 0, 1])
# The engine's "Terminated" line ends with the end code.
TERMINATED_NORMALLY, TERMINATED_REFUSED = "exit code 0", "exit code 1"


def own_loopback_address():
    """A loopback address of 127.0.0.0/8 whose ports 8080 and 8081 are free, picked by the pid."""
    pid = os.getpid()
    for attempt in range(200):
        number = (pid + attempt * 7919) % (250 * 250)
        address = f"127.0.{2 + number // 250}.{2 + number % 250}"
        try:
            for port in (8080, 8081):
                with socket.socket() as probe:
                    probe.bind((address, port))
        except OSError:
            continue
        return address
    raise RuntimeError("no loopback address with ports 8080 and 8081 free")


def free_port_on(address):
    with socket.socket() as probe:
        probe.bind((address, 0))
        return probe.getsockname()[1]


class RawOrigin:
    """Accepts on `address`:`port`, keeps what each connection sent until its request head ended,
    waits `delay` seconds and answers REPLY, then closes."""

    def __init__(self, address, port, delay=0.0):
        self.delay = delay
        self.received = []
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((address, port))
        self.listener.listen(8)
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        with conn:
            conn.settimeout(20)
            data = b""
            try:
                while b"\r\n\r\n" not in data:
                    piece = conn.recv(65536)
                    if not piece:
                        break
                    data += piece
                if not data:
                    return
                with self.lock:
                    self.received.append(data)
                time.sleep(self.delay)
                conn.sendall(REPLY)
            except OSError:
                pass

    def requests(self):
        with self.lock:
            return list(self.received)

    def close(self):
        self.listener.close()


def connect_request(address, port):
    return bytes([5, 1, 0, 1]) + socket.inet_aton(address) + port.to_bytes(2, "big")


class SOCKSHandOverTest(EngineFolder):
    def setUp(self):
        super().setUp()
        self.gateway = own_loopback_address()
        self.import_default_configuration()
        self.www_port = free_port_on(self.gateway)
        for name, kind, value in (("PortNumber", "dword", str(self.www_port)),
                                  ("SpecificBinding", "sz", self.gateway),
                                  ("LogOptions", "dword", "0xffffffff")):
            self.reg("set", WWW_KEY, name, kind, value)
        self.socks_port = free_port_on(self.gateway)
        for name, kind, value in (("ServiceType", "sz", "CSOCKSService"), ("Name", "sz", "SOCKS Proxy server"),
                                  ("PortNumber", "dword", str(self.socks_port)), ("BindingOption", "dword", "1"),
                                  ("SpecificBinding", "sz", self.gateway), ("LogOptions", "dword", "0xffffffff"),
                                  ("UseSpecifiedPolicy", "dword", "1"), ("HTTPPolicy", "sz", WWW_NAME)):
            self.reg("set", SOCKS_KEY, name, kind, value)
        self.origins = {}

    def tearDown(self):
        for origin in self.origins.values():
            origin.close()
        super().tearDown()

    def start(self, delay=0.0):
        for port in (8080, 8081):
            self.origins[port] = RawOrigin(self.gateway, port, delay)
        self.process = self.start_foreground()

    def stop(self):
        self.process.terminate()
        self.assertEqual(self.process.wait(timeout=30), 0)
        self.assertNotIn(b"Sanitizer", self.process.stderr.read())

    def log(self, service):
        text = ""
        for path in glob.glob(os.path.join(self.home, "**", service + "*.log"), recursive=True):
            with open(path, errors="replace") as log:
                text += log.read()
        return text

    def wait_for_log(self, service, part):
        return wait_for(lambda: part in self.log(service), timeout=20)

    def curl(self, url):
        return subprocess.run(["curl", "-sS", "--max-time", "30", "--socks5", f"{self.gateway}:{self.socks_port}",
                               url, "-o", "-"], capture_output=True, timeout=60)

    def socks_client(self, target_port, behind=b""):
        """A SOCKS 5 client with its CONNECT to the gateway's address and `target_port` granted;
        `behind` goes in the same segment as the request."""
        client = socket.create_connection((self.gateway, self.socks_port), timeout=20)
        self.addCleanup(client.close)
        client.sendall(bytes([5, 1, 0]))
        self.assertEqual(read_exact(client, 2), bytes([5, 0]))
        client.sendall(connect_request(self.gateway, target_port) + behind)
        reply = read_exact(client, 10)
        self.assertEqual(reply[:4], GRANTED, reply)
        return client

    def test_curl_on_port_8080_is_served_by_the_www_service(self):
        # The origin answers after the SOCKS session's thread is long gone: its end must not end the
        # WWW session that took its place.
        self.start(delay=1.5)
        result = self.curl(f"http://{self.gateway}:8080/handed")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, BODY)
        requests = self.origins[8080].requests()
        self.assertEqual(len(requests), 1)
        self.assertTrue(requests[0].startswith(b"GET /handed HTTP/1.0\r\n"), requests[0])
        self.assertTrue(self.wait_for_log("SOCKS Proxy server", "\tCreated:\tSOCKS:"), self.log("SOCKS Proxy server"))
        session = re.search(r"\t(\d+)\tCreated:\tSOCKS:", self.log("SOCKS Proxy server")).group(1)
        # The WWW session took the SOCKS session's number and writes to the WWW service's log.
        self.assertTrue(self.wait_for_log(WWW_NAME, f"\t{session}\tRequested:\thttp://{self.gateway}:8080/handed"),
                        self.log(WWW_NAME))
        self.assertTrue(self.wait_for_log(WWW_NAME, f"\t{session}\tTerminated {TERMINATED_NORMALLY}"))
        self.assertTrue(self.wait_for_log("SOCKS Proxy server", TERMINATED_NORMALLY), self.log("SOCKS Proxy server"))
        self.assertNotIn(TERMINATED_REFUSED, self.log("SOCKS Proxy server") + self.log(WWW_NAME))
        self.stop()

    def test_with_the_cache_on_a_second_fetch_comes_from_the_cache(self):
        self.reg("set", SOCKS_KEY, "CacheReferredHTTPRequests", "dword", "1")
        self.reg("set", CACHE_KEY, "CacheDirectory", "sz", os.path.join(self.home, "cache"))
        self.start()
        for attempt in ("first", "second"):
            result = self.curl(f"http://{self.gateway}:8080/cached")
            self.assertEqual((result.returncode, result.stdout), (0, BODY), (attempt, result.stderr))
        self.assertEqual(len(self.origins[8080].requests()), 1, "the second fetch never reached the origin")
        self.stop()

    def test_a_request_in_the_same_segment_as_the_connect_reaches_the_www_session(self):
        self.start()
        request = b"get /together HTTP/1.0\r\nHost: %s:8080\r\n\r\n" % self.gateway.encode()
        client = self.socks_client(8080, behind=request)
        self.assertEqual(read_until_end(client, timeout=20), REPLY)
        self.assertTrue(self.origins[8080].requests()[0].startswith(b"get /together HTTP/1.0\r\n"))
        self.assertTrue(self.wait_for_log(WWW_NAME, "/together"), self.log(WWW_NAME))
        self.stop()

    def test_port_8081_and_a_short_first_segment_are_relayed_byte_for_byte(self):
        self.start()
        cases = (
            ("port 8081", 8081, [b"GET /other HTTP/1.1\r\nHost: x\r\nX-Raw: 1\r\n\r\n"]),
            ("a first segment under 6 bytes", 8080, [b"GET /", b"short HTTP/1.1\r\nHost: x\r\n\r\n"]),
            ("not a method the WWW proxy takes", 8080, [b"PUT /put HTTP/1.1\r\nHost: x\r\n\r\n"]),
        )
        for label, port, segments in cases:
            with self.subTest(label):
                before = len(self.origins[port].requests())
                client = self.socks_client(port)
                for segment in segments:
                    client.sendall(segment)
                    time.sleep(0.3)
                self.assertEqual(read_until_end(client, timeout=20), REPLY)
                self.assertEqual(self.origins[port].requests()[before:], [b"".join(segments)])
        self.assertNotIn("handover", self.log("SOCKS Proxy server"))
        self.stop()

    def test_a_connect_to_the_gateways_www_port_is_passed_to_the_www_service(self):
        self.start()
        for label, behind in (("after the reply", b""), ("in the same segment", b"the proxy request")):
            with self.subTest(label):
                proxy_request = b"GET http://%s:8080/lame HTTP/1.0\r\n\r\n" % self.gateway.encode()
                client = self.socks_client(self.www_port, behind=proxy_request if behind else b"")
                if not behind:
                    client.sendall(proxy_request)
                answer = read_until_end(client, timeout=20)
                self.assertTrue(answer.startswith(b"HTTP/1.0 200"), answer[:200])
                self.assertTrue(answer.endswith(BODY))
        # Log lines are written by the log thread, a moment after the session's answer.
        self.assertTrue(self.wait_for_log("SOCKS Proxy server",
                                          f"SOCKS Session made lame request - passing request to {WWW_NAME}"),
                        self.log("SOCKS Proxy server"))
        self.assertTrue(self.wait_for_log(WWW_NAME, "/lame"), self.log(WWW_NAME))
        self.stop()

    def test_a_missing_http_policy_service_refuses_the_hand_over(self):
        self.reg("set", SOCKS_KEY, "HTTPPolicy", "sz", "No such WWW service")
        self.start()
        result = self.curl(f"http://{self.gateway}:8080/refused")
        self.assertNotEqual(result.returncode, 0)
        self.assertEqual(self.origins[8080].requests(), [], "nothing reached the origin")
        self.assertTrue(self.wait_for_log("SOCKS Proxy server", "Could not lookup specified WWW Server for HTTP Handover"),
                        self.log("SOCKS Proxy server"))
        self.assertTrue(self.wait_for_log("SOCKS Proxy server", TERMINATED_REFUSED), self.log("SOCKS Proxy server"))
        self.stop()


if __name__ == "__main__":
    unittest.main()
