#!/usr/bin/env python3
"""Time windows on the WWW proxy's access right, through the real engine on 127.0.0.1 with curl.
Usage: time_window_test.py ENGINE REG [TestClass ...]"""

import glob
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
import engine_folder as engine  # noqa: E402  (takes ENGINE and REG off the command line)

RECIPIENT = engine.WWW_KEY + r"\AccessRights\Recipient0"
# Days from 30 December 1899 to 1 January 1970.
UNIX_EPOCH_AS_DATE = 25569.0
TERMINATED = 32  # the service log's bit for session ends


def date_hex(unix_time):
    """A local date (the engine runs in UTC here) as the registry's 8-byte binary."""
    return struct.pack("<d", unix_time / 86400.0 + UNIX_EPOCH_AS_DATE).hex()


class TrickleOrigin:
    """An origin that sends a header and then one byte every tenth of a second, for a minute."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.closed_at = None
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        conn, _ = self.listener.accept()
        with conn:
            data = b""
            while b"\r\n\r\n" not in data:
                piece = conn.recv(65536)
                if not piece:
                    return
                data += piece
            try:
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 600\r\n\r\n")
                for _ in range(600):
                    conn.sendall(b"x")
                    time.sleep(0.1)
            except OSError:
                pass
            self.closed_at = time.monotonic()

    def close(self):
        self.listener.close()


class TimeWindowTest(engine.EngineFolder):
    def setUp(self):
        super().setUp()
        self.env["TZ"] = "UTC0"
        self.import_default_configuration()
        self.port = engine.free_port()
        self.reg("set", engine.WWW_KEY, "PortNumber", "dword", str(self.port))
        self.reg("set", engine.WWW_KEY, "LogOptions", "dword", str(219 | TERMINATED))
        self.reg("set", RECIPIENT, "SpecifyTime", "dword", "1")

    def slice(self, **values):
        key = RECIPIENT + r"\TimeFilter\Inclusion0"
        for name, value in values.items():
            if name.endswith("Time") and name != "CheckTime":
                self.reg("set", key, name, "binary", value)
            else:
                self.reg("set", key, name, "dword", str(value))

    def service_log(self):
        lines = []
        for path in glob.glob(os.path.join(self.home, "Logs", "*.log")):
            with open(path, errors="replace") as log:
                lines += log.read().splitlines()
        return lines

    def curl(self, url, *args):
        return subprocess.run(["curl", "-sS", "--max-time", "40", "-x", f"http://127.0.0.1:{self.port}", url,
                               *args], capture_output=True, timeout=60)

    def test_a_grant_ends_with_its_window(self):
        origin = TrickleOrigin()
        self.addCleanup(origin.close)
        now = time.time()
        window_end = now + 5
        self.slice(Every=0, CheckTime=1, StartTime=date_hex(now - 60), EndTime=date_hex(window_end))
        process = self.start_foreground()
        self.assertLess(time.time(), window_end - 1, "the engine took too long to start")
        result = self.curl(f"http://127.0.0.1:{origin.port}/slow", "-o", "-")
        ended = time.time()
        self.assertNotEqual(result.returncode, 0, "the download was not cut")
        received = len(result.stdout)
        self.assertGreater(received, 0, result.stderr)
        self.assertLess(received, 600)
        # The session is cut at the first check after the window's end (the engine checks every 2 s).
        self.assertGreaterEqual(ended, window_end - 0.5)
        self.assertLess(ended, window_end + 8)
        self.assertTrue(engine.wait_for(lambda: any(line.endswith("\tTerminated exit code 5")
                                                    for line in self.service_log()), timeout=10),
                        self.service_log())
        process.terminate()
        self.assertEqual(process.wait(timeout=15), 0)

    def test_outside_a_weekly_window_the_request_is_refused(self):
        # Whole days of the day after tomorrow only (0 Sunday, as the engine numbers them).
        day_after_tomorrow = (time.gmtime().tm_wday + 1 + 2) % 7
        self.slice(Every=1, CheckTime=0, EveryWhat=1 << day_after_tomorrow)
        process = self.start_foreground()
        result = self.curl("http://127.0.0.1:9/never", "-i")
        self.assertEqual(result.returncode, 0, result.stderr)
        head = result.stdout.split(b"\r\n", 1)[0]
        self.assertIn(b" 403 ", head)
        self.assertIn(b"You do not have sufficient rights for access to this resource", result.stdout)
        self.assertTrue(engine.wait_for(lambda: any("\tFailed authorisation:\t" in line
                                                    for line in self.service_log()), timeout=10))
        process.terminate()
        self.assertEqual(process.wait(timeout=15), 0)


if __name__ == "__main__":
    unittest.main()
