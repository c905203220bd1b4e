#!/usr/bin/env python3
"""The real engine builds a SOCKS service from its registry key by class name, and curl uses it on
127.0.0.1. Usage: socks_engine_test.py ENGINE REG [Test ...]"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from engine_folder import EngineFolder, Origin, free_port  # noqa: E402
from engine_process import SOFTWARE  # noqa: E402

SERVICE = SOFTWARE + r"\Services\SOCKS Proxy server"


class SOCKSEngineTest(EngineFolder):
    def test_curl_connects_through_the_engines_socks_service(self):
        port = free_port()
        for name, kind, value in (("ServiceType", "sz", "CSOCKSService"), ("Name", "sz", "SOCKS Proxy server"),
                                  ("PortNumber", "dword", str(port)), ("BindingOption", "dword", "1"),
                                  ("SpecificBinding", "sz", "127.0.0.1")):
            self.reg("set", SERVICE, name, kind, value)
        origin = self.start_origin()
        process = self.start_foreground()
        for option in ("--socks4", "--socks5", "--socks5-hostname"):
            result = subprocess.run(["curl", "-sS", "--max-time", "20", option, f"127.0.0.1:{port}",
                                     f"http://127.0.0.1:{origin}/file", "-o", "-"],
                                    capture_output=True, timeout=30)
            self.assertEqual(result.returncode, 0, (option, result.stderr))
            self.assertEqual(result.stdout, Origin.BODY, option)
        process.terminate()
        self.assertEqual(process.wait(timeout=30), 0)
        self.assertNotIn(b"CSOCKSService", process.stderr.read())


if __name__ == "__main__":
    unittest.main()
