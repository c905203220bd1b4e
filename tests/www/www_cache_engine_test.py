#!/usr/bin/env python3
"""The web cache through the real engine on 127.0.0.1: curl through the WWW proxy to a local origin
that counts the requests it answers.
Usage: www_cache_engine_test.py ENGINE REG [TestClass ...]"""

import http.server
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

CACHE_KEY = r"HKLM\SOFTWARE\Varn Software\Kelvane\Cache"
LAST_MODIFIED = "Tue, 03 Mar 2026 10:20:30 GMT"
BODY = b"cached body " * 100
BIG_BODY = bytes(range(256)) * 8192


class CountingOrigin(http.server.BaseHTTPRequestHandler):
    """Answers by path; records every request's path and headers on the server object."""
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        self.server.seen.append((self.path, dict(self.headers)))
        extra = {}
        status = 200
        body = BIG_BODY if self.path.startswith("/big") else BODY
        if self.path.startswith("/nostore"):
            extra["Cache-Control"] = "no-store"
        elif self.path.startswith("/private"):
            extra["Cache-Control"] = "max-age=60, Private"
        elif self.path.startswith("/revalidate") and self.headers.get("If-Modified-Since") == LAST_MODIFIED:
            status, body = 304, b""
        if self.path.startswith(("/unsized", "/sized")):
            # Without Content-Length the server's close ends the body, orderly or by a reset.
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            if self.path.startswith("/sized"):
                self.send_header("Content-Length", str(len(BODY)))
            self.end_headers()
            self.wfile.write(BODY)
            if self.path.endswith("-reset"):
                if self.path.startswith("/unsized"):
                    time.sleep(0.2)  # the bytes reach the proxy before the reset
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.rfile.close()
                self.connection.close()
            return
        if self.path.startswith("/long"):
            # Announces less than it sends.
            self.send_response(200)
            self.send_header("Content-Length", str(len(BODY) // 2))
            self.end_headers()
            self.wfile.write(BODY)
            return
        if self.path.startswith("/short"):
            # Announces more than it sends, then closes.
            self.send_response(200)
            self.send_header("Content-Length", str(len(BODY) * 2))
            self.end_headers()
            self.wfile.write(BODY)
            return
        self.send_response(status)
        self.send_header("Content-Type", "text/html")
        self.send_header("Last-Modified", LAST_MODIFIED)
        for name, value in extra.items():
            self.send_header(name, value)
        if status == 200:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class WebCacheTest(engine.EngineFolder):
    def setUp(self):
        super().setUp()
        self.import_default_configuration()
        self.port = engine.free_port()
        self.reg("set", engine.WWW_KEY, "PortNumber", "dword", str(self.port))
        self.reg("set", CACHE_KEY, "CacheDirectory", "sz", os.path.join(self.home, "cache"))
        self.origin = http.server.ThreadingHTTPServer(("127.0.0.1", 0), CountingOrigin)
        self.origin.seen = []
        threading.Thread(target=self.origin.serve_forever, daemon=True).start()
        self.addCleanup(self.origin.shutdown)

    def start(self, **cache_values):
        for name, value in cache_values.items():
            self.reg("set", CACHE_KEY, name, "dword", str(value))
        self.process = self.start_foreground()

    def tearDown(self):
        if getattr(self, "process", None) is not None:
            self.process.terminate()
            self.process.wait(timeout=15)
        super().tearDown()

    def get(self, path, *args):
        """The response head and body of a GET through the proxy."""
        url = f"http://127.0.0.1:{self.origin.server_address[1]}{path}"
        result = subprocess.run(["curl", "-sS", "--max-time", "20", "-x", f"http://127.0.0.1:{self.port}", "-D", "-",
                                 "-o", "-", url, *args], capture_output=True, timeout=30)
        head, _, body = result.stdout.partition(b"\r\n\r\n")
        return head.decode(errors="replace"), body

    def requests_for(self, path):
        return [headers for seen_path, headers in self.origin.seen if seen_path == path]

    def test_a_second_get_comes_from_the_cache(self):
        self.start()
        first_head, first_body = self.get("/page.html")
        self.assertTrue(first_head.startswith("HTTP/1.0 200"), first_head)
        self.assertEqual(first_body, BODY)
        head, body = self.get("/page.html")
        self.assertTrue(head.startswith("HTTP/1.0 200 Document Follows"), head)
        self.assertIn("Last-Modified: " + LAST_MODIFIED, head)
        self.assertIn("Content-Type: text/html", head)
        self.assertEqual(body, BODY)
        self.assertEqual(len(self.requests_for("/page.html")), 1)
        self.assertTrue(os.path.exists(os.path.join(self.home, "cache", "cache.idx")))

    def test_the_pause_after_a_cached_copy_ends_when_the_browser_closes(self):
        self.start()
        self.get("/page.html")
        started = time.monotonic()
        for _ in range(10):
            self.assertEqual(self.get("/page.html")[1], BODY)
        # Ten full pauses of half a second would take five seconds.
        self.assertLess(time.monotonic() - started, 4.5)

    def test_a_browser_copy_as_new_as_the_stored_one_gets_304_without_the_origin(self):
        self.start()
        self.get("/page.html")
        head, body = self.get("/page.html", "-z", LAST_MODIFIED)
        self.assertTrue(head.startswith("HTTP/1.0 304 Use cached copy"), head)
        self.assertEqual(body, b"")
        self.assertEqual(len(self.requests_for("/page.html")), 1)

    def test_pragma_no_cache_fetches_again_without_if_modified_since(self):
        self.start()
        self.get("/page.html")
        head, body = self.get("/page.html", "-H", "Pragma: no-cache", "-H", "If-Modified-Since: " + LAST_MODIFIED)
        self.assertTrue(head.startswith("HTTP/1.0 200 OK"), head)
        self.assertEqual(body, BODY)
        seen = self.requests_for("/page.html")
        self.assertEqual(len(seen), 2)
        self.assertNotIn("If-Modified-Since", seen[1])

    def test_queries_authorization_and_forbidding_responses_never_use_the_cache(self):
        self.start()
        for path, args in (("/q?x=1", ()), ("/auth", ("-H", "Authorization: Basic dTpw")),
                           ("/nostore", ()), ("/private", ()), ("/short", ()), ("/long", ())):
            with self.subTest(path=path):
                self.get(path, *args)
                self.get(path, *args)
                self.assertEqual(len(self.requests_for(path)), 2)
        # No body file is left behind either; the last session may still be ending after curl has
        # had its announced length.
        cache = os.path.join(self.home, "cache")
        deadline = time.monotonic() + 10
        while sorted(os.listdir(cache)) != ["cache.idx"] and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(sorted(os.listdir(cache)), ["cache.idx"])

    def test_a_body_without_length_is_kept_after_an_orderly_close_but_not_after_a_reset(self):
        self.start()
        # A body of its announced length is whole, whatever the close.
        for path, origin_asked in (("/unsized", 1), ("/unsized-reset", 2), ("/sized-reset", 1)):
            with self.subTest(path=path):
                self.assertEqual(self.get(path)[1], BODY)
                head, body = self.get(path)
                self.assertEqual(body, BODY)
                self.assertEqual(len(self.requests_for(path)), origin_asked)
        self.assertTrue(self.get("/unsized")[0].startswith("HTTP/1.0 200 Document Follows"))
        stored = [name for name in os.listdir(os.path.join(self.home, "cache")) if name.endswith(".kvc")]
        self.assertEqual(len(stored), 2, stored)

    def test_a_stale_copy_is_revalidated_with_the_origins_own_date_text(self):
        # No day counts as recent: every use revalidates. Under a zone far from Greenwich the date the
        # proxy sends must still be the origin's text.
        self.env["TZ"] = "IST-5:30"
        self.start(DaysBeforeCheckVolatile=0)
        self.get("/revalidate")
        head, body = self.get("/revalidate")
        self.assertTrue(head.startswith("HTTP/1.0 200 Document Follows"), head)
        self.assertEqual(body, BODY)
        seen = self.requests_for("/revalidate")
        self.assertEqual(len(seen), 2)
        self.assertEqual(seen[1].get("If-Modified-Since"), LAST_MODIFIED)

    def test_a_body_over_the_size_limit_is_not_kept_and_storing_stops(self):
        self.start(MaxSize=1, AutoPurge=0)
        for _ in range(2):
            self.assertEqual(self.get("/big")[1], BIG_BODY)
        self.assertEqual(len(self.requests_for("/big")), 2)
        self.get("/page.html")
        self.get("/page.html")
        self.assertEqual(len(self.requests_for("/page.html")), 2)
        self.assertEqual(sorted(os.listdir(os.path.join(self.home, "cache"))), ["cache.idx"])

    def test_concurrent_requests_while_automatic_purges_run(self):
        self.start(MaxSize=1, AutoPurge=1)
        failures = []

        def fetch(number):
            path = "/big" if number % 2 else "/page%u.html" % (number % 4)
            expected = BIG_BODY if number % 2 else BODY
            if self.get(path)[1] != expected:
                failures.append(path)

        workers = [threading.Thread(target=fetch, args=(number,)) for number in range(24)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join(timeout=60)
        self.assertEqual(failures, [])
        self.assertIsNone(self.process.poll())
        head, body = self.get("/page0.html")
        self.assertEqual(body, BODY)


if __name__ == "__main__":
    unittest.main()
