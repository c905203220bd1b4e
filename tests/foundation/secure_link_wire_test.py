#!/usr/bin/env python3
"""The enciphered link's server against a client written in Python from the frame layouts
(tests/support/link_peer.py), checking the bytes on the wire, the key derivation and the cipher
independently of the engine's own code."""

import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from link_peer import Cipher, lower_hex, md5, read_exact, reply_frame  # noqa: E402

SERVER = sys.argv.pop(1) if len(sys.argv) > 1 else "link_server_child"


class LinkServer:
    def __init__(self, *args):
        self.folder = tempfile.TemporaryDirectory()
        env = dict(os.environ, KELVANE_REGISTRY=os.path.join(self.folder.name, "registry.db"))
        self.process = subprocess.Popen([SERVER, *map(str, args)], stdout=subprocess.PIPE, text=True, env=env)
        self.port = int(self.process.stdout.readline())

    def outcome(self):
        return self.process.stdout.readline().strip()

    def close(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.folder.cleanup()


class WireTest(unittest.TestCase):
    def start(self, *args):
        server = LinkServer(*args)
        self.addCleanup(server.close)
        sock = socket.create_connection(("127.0.0.1", server.port), timeout=15)
        self.addCleanup(sock.close)
        return server, sock

    def read_challenge(self, sock):
        length = read_exact(sock, 1)[0]
        body = read_exact(sock, length)
        self.assertEqual(len(body), length)
        self.assertEqual(body[:4], bytes([1, 14, 0, 1]), "version, revision, type 0, code 1")
        self.assertEqual(body[-1], 0, "the challenge ends with its NUL")
        challenge = body[4:-1].decode()
        self.assertTrue(challenge.isdigit(), challenge)
        return challenge

    def test_log_on_and_enciphered_echo(self):
        server, sock = self.start(2, 0, 0, "-", "-")
        challenge = self.read_challenge(sock)
        response = lower_hex(md5(challenge + "s3cret"))
        sock.sendall(reply_frame(port=sock.getsockname()[1], response=response))
        self.assertEqual(read_exact(sock, 5), bytes([4, 1, 14, 0, 4]))
        self.assertEqual(server.outcome(), "OK alice")

        send = Cipher(md5(challenge + "alice" + "s3cret"))
        receive = Cipher(md5(challenge + "s3cret" + "alice"))
        payload = bytes(range(256)) * 40
        sock.sendall(send.apply(payload))
        echoed = receive.apply(read_exact(sock, len(payload)))
        self.assertEqual(echoed, payload)

    def test_refusals_with_and_without_result_frame(self):
        cases = [
            # server args, reply overrides, result frame expected, outcome
            ((2, 0, 0, "-", "-"), dict(response="upper"), 108, "FAIL 108 User alice failed password"),
            ((2, 0, 0, "-", "-"), dict(user="carol", response="x"), 107, "FAIL 107 No such user"),
            ((1, 1, 1, "link", "lpw"), dict(client_type=1, user="link", port=1), 110,
             "FAIL 110 Port mismatch disallowed - direct connection required"),
            ((2, 0, 0, "-", "-"), dict(version=2), None, "FAIL 102 Wrong protocol version"),
            ((2, 0, 0, "-", "-"), dict(command=3), None, "FAIL 101 Wrong command"),
        ]
        for args, overrides, result, outcome in cases:
            with self.subTest(outcome=outcome):
                server, sock = self.start(*args)
                challenge = self.read_challenge(sock)
                if overrides.get("response") == "upper":
                    overrides["response"] = lower_hex(md5(challenge + "s3cret")).upper()
                sock.sendall(reply_frame(**overrides))
                expected = b"" if result is None else bytes([4, 1, 14, 0, result])
                self.assertEqual(read_exact(sock, 6), expected, "then the connection ends")
                self.assertEqual(server.outcome(), outcome)

    def test_truncated_and_oversized_announcements(self):
        server, sock = self.start(2, 0, 0, "-", "-")
        self.read_challenge(sock)
        sock.sendall(bytes([50]) + b"0123456789")
        sock.shutdown(socket.SHUT_WR)
        self.assertEqual(server.outcome(), "FAIL 101 Bad Protocol")

        sock = socket.create_connection(("127.0.0.1", server.port), timeout=15)
        self.addCleanup(sock.close)
        self.read_challenge(sock)
        sock.sendall(bytes([3, 1, 14, 2]))  # complete as announced, but too short for a reply
        self.assertEqual(server.outcome(), "FAIL 101 Bad Protocol")

    def test_silent_peer_gives_up_after_the_first_wait(self):
        server, sock = self.start(2, 0, 0, "-", "-")
        self.read_challenge(sock)
        started = time.monotonic()
        self.assertEqual(server.outcome(), "FAIL 100 No response from client to challenge")
        self.assertLess(time.monotonic() - started, 12)


if __name__ == "__main__":
    unittest.main(verbosity=2)
