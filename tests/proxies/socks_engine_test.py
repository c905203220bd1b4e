#!/usr/bin/env python3
"""The real engine builds a SOCKS service from its registry key by class name, and curl uses it on
127.0.0.1. Usage: socks_engine_test.py ENGINE REG [Test ...]"""

import http.server
import os
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from engine_process import SOFTWARE, EngineHome, free_port  # noqa: E402

ENGINE = sys.argv.pop(1)
REG = sys.argv.pop(1)
SERVICE = SOFTWARE + r"\Services\SOCKS Proxy server"


class Origin(http.server.BaseHTTPRequestHandler):
    BODY = bytes(range(256)) * 1024

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(self.BODY)))
        self.end_headers()
        self.wfile.write(self.BODY)

    def log_message(self, *args):
        pass


class SOCKSEngineTest(unittest.TestCase):
    def setUp(self):
        self.home = EngineHome(ENGINE, REG)
        self.addCleanup(self.home.close)
        self.port = free_port()
        for name, kind, value in (("ServiceType", "sz", "CSOCKSService"), ("Name", "sz", "SOCKS Proxy server"),
                                  ("PortNumber", "dword", str(self.port)), ("BindingOption", "dword", "1"),
                                  ("SpecificBinding", "sz", "127.0.0.1"), ("DoReverseLookups", "dword", "0")):
            self.home.reg("set", SERVICE, name, kind, value)
        origin = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Origin)
        threading.Thread(target=origin.serve_forever, daemon=True).start()
        self.addCleanup(origin.shutdown)
        self.origin = origin.server_address[1]

    def test_curl_connects_through_the_engines_socks_service(self):
        engine = self.home.start()
        for option in ("--socks4", "--socks5", "--socks5-hostname"):
            result = subprocess.run(["curl", "-sS", "--max-time", "20", option, f"127.0.0.1:{self.port}",
                                     f"http://127.0.0.1:{self.origin}/file", "-o", "-"],
                                    capture_output=True, timeout=30)
            self.assertEqual(result.returncode, 0, (option, result.stderr))
            self.assertEqual(result.stdout, Origin.BODY, option)
        engine.terminate()
        self.assertEqual(engine.wait(timeout=30), 0)
        self.assertNotIn("CSOCKSService", self.home.errors())


if __name__ == "__main__":
    unittest.main()
