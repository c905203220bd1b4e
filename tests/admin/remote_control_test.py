#!/usr/bin/env python3
"""The remote control of the real engine on 127.0.0.1 with kelvane-remote and a Python peer for the
frames that kelvane-remote would never send. Usage: remote_control_test.py ENGINE REG REMOTE [Test ...]"""

import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from engine_process import SOFTWARE, EngineHome, free_port  # noqa: E402
from link_peer import LinkClient, message_payload, frame  # noqa: E402

ENGINE = sys.argv.pop(1)
REG = sys.argv.pop(1)
REMOTE = sys.argv.pop(1)
SERVICE = SOFTWARE + r"\Services\Remote Control Service"
USERS = SOFTWARE + r"\UserDatabase"
PASSWORD = "first-Pass"
SYSINFO_TEXT = "Kelvane 3.0.2".encode().hex()


def stored_password(text, seed=0x5A):
    """The registry's 80-digit stored form of a password."""
    block = bytearray(40)
    block[0], block[1:1 + len(text)], block[39] = len(text), text.encode(), seed
    state = seed
    for at in range(39):
        state = (state * 214013 + 2531011) & 0xFFFFFFFF
        block[at] ^= (state >> 16) & 0xFF
    return block.hex().upper()


class RemoteControlTest(unittest.TestCase):
    def setUp(self):
        self.home = EngineHome(ENGINE, REG)
        self.addCleanup(self.home.close)
        self.port = free_port()
        for name, kind, value in (("ServiceType", "sz", "CRemoteControlService"),
                                  ("Name", "sz", "Remote Control Service"), ("PortNumber", "dword", str(self.port)),
                                  ("BindingOption", "dword", "0")):
            self.home.reg("set", SERVICE, name, kind, value)
        accounts = (("carol", "", "0"), ("bob", stored_password("bob-Pass"), "1"))
        for user, password, enabled in accounts:
            for name, kind, value in (("Type", "sz", "User"), ("Name", "sz", user), ("Password", "sz", password),
                                      ("AccountEnabled", "dword", enabled)):
                self.home.reg("set", USERS + "\\" + user, name, kind, value)
        self.configure()
        self.engine = self.home.start(self.prefix())

    def configure(self):
        """What a test class adds to the registry before the engine starts."""

    def prefix(self):
        """The command that the engine and kelvane-remote run through (a network namespace's)."""
        return []

    def remote(self, requests, user="Administrator", password=PASSWORD, listen=None):
        args = self.prefix() + [REMOTE, "-u", user, "-p", str(self.port)] + (["--listen", str(listen)] if listen else [])
        env = dict(self.home.env, KELVANE_REMOTE_PASSWORD=password)
        result = subprocess.run(args, input="".join(line + "\n" for line in requests), capture_output=True,
                                text=True, env=env, timeout=120)
        return result.returncode, result.stdout.splitlines(), result.stderr

    @staticmethod
    def codes(lines):
        return [line.split("\t")[0] for line in lines]

    def first_log_on(self):
        rc, lines, err = self.remote([f"120\tAdministrator\t\t{PASSWORD}"], password="", listen=1)
        self.assertEqual((rc, self.codes(lines)), (0, ["120", "1", "3", "5"]), err)

    def peer(self, password=PASSWORD, user="Administrator"):
        client = LinkClient(self.port, user, password)
        self.addCleanup(client.close)
        self.assertEqual(client.result, bytes([4, 1, 14, 0, 4]), "the link accepts the log-on")
        return client

    def listening(self):
        result = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True, timeout=30)
        return sorted(line.split()[3] for line in result.stdout.splitlines() if line.split()[3].endswith(f":{self.port}"))

    def stop_engine(self):
        self.engine.terminate()
        self.assertEqual(self.engine.wait(timeout=60), 0, self.home.errors())


class LogOnTest(RemoteControlTest):
    def test_first_log_on_changes_the_password_before_anything_else(self):
        rc, lines, err = self.remote(["10", f"120\tAdministrator\t\t{PASSWORD}", "10", "11", "64", "152", "150", "172",
                                      "9", "200"], password="")
        self.assertEqual(rc, 0, err)
        # 152 and 150 are served (the scheduler); the other codes are not.
        self.assertEqual(self.codes(lines), ["120", "2", "1", "3", "5", "1", "object", "3", "2", "2", "1", "3", "1",
                                             "object", "3", "2", "2", "2"])
        self.assertIn(SYSINFO_TEXT, lines[6])
        self.assertEqual(self.home.reg("get", USERS + r"\Administrator", "UserMustChangePassword").strip(), "0")

        rc, lines, err = self.remote(["10"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "object", "3"]), err)
        rc, lines, err = self.remote(["10"], password="")
        self.assertEqual(rc, 1, "the empty password is no longer the password")
        self.assertIn("log-on failed", err)

    def test_password_change_refusals(self):
        # Wrong old password, another user's name, an empty new password: refused, and the first
        # log-on still waits for its password.
        rc, lines, err = self.remote(["120\tAdministrator\twrong\tx", "120\tGuest\t\tx", "120\tAdministrator\t\t",
                                      f"120\tAdministrator\t\t{PASSWORD}"], password="", listen=1)
        self.assertEqual((rc, self.codes(lines)), (0, ["120", "2", "2", "2", "1", "3", "5"]), err)

    def test_guest_disabled_and_unknown_users_are_refused(self):
        rc, lines, err = self.remote(["10"], user="Guest", password="")
        self.assertEqual(rc, 0, err)
        self.assertEqual(lines, ["90\tAccess Denied\tYou are not allowed to log in\t", "closed"])
        for user in ("carol", "nobody"):
            with self.subTest(user=user):
                rc, lines, err = self.remote(["10"], user=user, password="")
                self.assertEqual((rc, lines), (1, []))
                self.assertIn("log-on failed", err)

    def test_requests_are_judged_by_the_rights_of_the_user_who_logged_on(self):
        # bob is no administrator: the requests that need an engine right are refused him, the open
        # ones are served.
        rc, lines, err = self.remote(["10", "80", "73\t127.0.0.1", "76\t127.0.0.1\t1", "140", "12", "91\t10.0.0.9\thi",
                                      "100\t10.0.0.9", "110"], user="bob", password="bob-Pass")
        self.assertEqual(rc, 0, err)
        self.assertEqual(self.codes(lines), ["5", "1", "object", "3", "2", "2", "2", "2", "2", "1", "3", "1", "3",
                                             "1", "3"])

    def test_listens_on_the_loopback_only_while_the_password_is_empty(self):
        self.assertEqual(self.listening(), [f"127.0.0.1:{self.port}"], "BindingOption 0 is overruled")
        self.first_log_on()
        self.stop_engine()
        self.home.reg("set", SERVICE, "BindingOption", "dword", "0")
        self.engine = self.home.start(self.prefix())
        self.assertEqual(self.listening(), [f"0.0.0.0:{self.port}"])


class RequestTest(RemoteControlTest):
    def setUp(self):
        super().setUp()
        self.first_log_on()

    def test_message_reaches_the_other_client(self):
        listener = self.peer()
        self.assertEqual(listener.read_message()[0], 5)
        listener.send_message(80)
        self.assertEqual(listener.replies(), [1, 3])
        rc, lines, err = self.remote(["91\t127.0.0.1\thello there", "100\t127.0.0.1", "100\t10.9.9.9"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5"] + ["1", "3"] * 3), err)
        received = []
        while len(received) < 2:
            message = listener.read_message()
            self.assertIsNotNone(message)
            if message[0] in (91, 101):
                received.append(message)
        self.assertEqual(received, [(91, "127.0.0.1", "Administrator", "hello there"),
                                    (101, "127.0.0.1", "Administrator", "")])

    def test_requests_that_end_their_own_session(self):
        rc, lines, err = self.remote(["73\t127.0.0.1", "10"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "3", "closed"]), err)

        client = self.peer()
        self.assertEqual(client.read_message()[0], 5)
        client.send_message(80)
        self.assertEqual(client.replies(), [1, 3])
        own = None
        while own is None:
            message = client.read_message()
            self.assertIsNotNone(message)
            if message[0] == 75:
                own = message[2]  # the session's own change after its request
        client.send_message(76, "127.0.0.1", own)
        self.assertEqual(client.replies(), [1, 3])
        self.assertIsNone(client.read_frame(), "then the session ends")

    def test_shutdown_replies_then_the_engine_exits_with_zero(self):
        rc, lines, err = self.remote(["140"], listen=30)
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "3", "closed"]), err)
        self.assertEqual(self.engine.wait(timeout=60), 0, self.home.errors())


class HostileFrameTest(RemoteControlTest):
    def setUp(self):
        super().setUp()
        self.first_log_on()
        self.client = self.peer()
        self.assertEqual(self.client.read_message()[0], 5)

    def assert_system_info(self):
        self.assertEqual(self.client.replies(), [1, "object", 3])

    def test_request_ten_on_the_wire_and_in_pieces(self):
        self.client.send_raw(bytes([0x05, 0, 0, 0, 0x0A, 0, 0, 0, 0]))
        self.assert_system_info()
        whole = frame(message_payload(10))
        for piece in (whole[:2], whole[2:5], whole[5:]):
            self.client.send_raw(piece)
            time.sleep(0.2)
        self.assert_system_info()

    def test_frames_that_do_not_parse_get_reply_four_and_the_session_goes_on(self):
        for payload in (b"", b"\x0a", b"\x0a\x00\x05ab"):
            with self.subTest(payload=payload):
                self.client.send_raw(frame(payload))
                self.assertEqual(self.client.replies(), [4])
                self.client.send_message(10)
                self.assert_system_info()

    def test_a_length_past_the_bound_ends_the_session_and_the_service_goes_on(self):
        self.client.send_raw((2 ** 31).to_bytes(4, "little"))
        self.assertEqual(self.client.read_message(), (4, "Internal server error", "", ""))
        self.assertIsNone(self.client.read_frame())
        rc, lines, err = self.remote(["10"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "object", "3"]), err)

    def test_a_payload_that_stops_short_ends_the_session_after_its_wait(self):
        started = time.monotonic()
        self.client.send_raw((10).to_bytes(4, "little") + b"\x0a\x00")
        self.assertEqual(self.client.read_message(), (4, "Internal server error", "", ""))
        self.assertGreaterEqual(time.monotonic() - started, 10, "10 x 10 + 10000 ms")
        self.assertIsNone(self.client.read_frame())


if __name__ == "__main__":
    unittest.main(verbosity=2)
