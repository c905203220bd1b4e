#!/usr/bin/env python3
"""Ban lists and request filters on the WWW proxy's access right, through the real engine on
127.0.0.1 with curl and a local origin.
Usage: request_filter_test.py ENGINE REG [TestClass ...]"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
import engine_folder as engine  # noqa: E402  (takes ENGINE and REG off the command line)

RECIPIENT = engine.WWW_KEY + r"\AccessRights\Recipient0"
ROOT = r"HKLM\SOFTWARE\Varn Software\Kelvane"
DENIED = b"You do not have sufficient rights for access to this resource"
TEXT_KIND, CONDITION_KIND = 2, 5
URL, HEADER_FIELD, GROUP_MEMBER = 15, 18, 32
CONTAINS, BEGINS_WITH = 3, 4


class RequestFilterTest(engine.EngineFolder):
    def setUp(self):
        super().setUp()
        self.reg("import", engine.DEFAULT_CONFIGURATION)
        self.port = engine.free_port()
        self.reg("set", engine.WWW_KEY, "PortNumber", "dword", str(self.port))
        self.origin = self.start_origin()

    def criterion(self, key, data_index, comparison, kind, text="", variable_name=""):
        self.reg("set", key, "Type", "sz", "CRequestCriterion")
        self.reg("set", key, "DataIndex", "dword", str(data_index))
        self.reg("set", key, "Comparison", "dword", str(comparison))
        self.reg("set", key, "DataType", "dword", str(kind))
        self.reg("set", key, "strData", "sz", text)
        self.reg("set", key, "VariableName", "sz", variable_name)

    def get(self, path, *args):
        """The status and body of a GET through the proxy."""
        result = subprocess.run(["curl", "-sS", "--max-time", "20", "-x", f"http://127.0.0.1:{self.port}",
                                 f"http://127.0.0.1:{self.origin}{path}", "-o", "-", "-w", "\n%{http_code}", *args],
                                capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        body, _, status = result.stdout.rpartition(b"\n")
        return status.decode(), body

    def assert_denied(self, path, *args):
        status, body = self.get(path, *args)
        self.assertEqual(status, "403", body[:200])
        self.assertIn(DENIED, body)

    def assert_passes(self, path, *args):
        status, body = self.get(path, *args)
        self.assertEqual(status, "200", body[:200])
        self.assertEqual(len(body), len(engine.Origin.BODY))

    def stop(self, process):
        process.terminate()
        self.assertEqual(process.wait(timeout=15), 0)


class BanListTest(RequestFilterTest):
    def test_a_url_that_contains_games_is_banned(self):
        self.reg("set", RECIPIENT, "SpecifyBan", "dword", "1")
        self.criterion(RECIPIENT + r"\BanFilter\Criterion0", URL, CONTAINS, TEXT_KIND, "games")
        process = self.start_foreground()
        self.assert_denied("/GAMES/x")
        self.assert_denied("/news/Games")
        self.assert_passes("/news")
        self.stop(process)


class HeaderFilterTest(RequestFilterTest):
    def test_the_user_agent_must_begin_with_curl(self):
        self.reg("set", RECIPIENT, "SpecifyRequest", "dword", "1")
        self.criterion(RECIPIENT + r"\RequestFilter\Filter0\Criterion0", HEADER_FIELD, BEGINS_WITH, TEXT_KIND,
                       "curl", "User-Agent")
        process = self.start_foreground()
        self.assert_passes("/page")
        self.assert_denied("/page", "-A", "other")
        self.assert_denied("/page", "-H", "User-Agent:")  # no such header
        self.stop(process)


class GroupFilterTest(RequestFilterTest):
    """Clients at 127.0.0.1 are assumed to be carol, a member of Staff; those at 127.0.0.2 are not."""

    def test_membership_follows_the_locations_assumed_user(self):
        self.run_engine_once()  # the built-in accounts
        self.reg("set", ROOT + r"\UserDatabase\carol", "Type", "sz", "User")
        self.reg("set", ROOT + r"\UserDatabase\carol", "Name", "sz", "carol")
        self.reg("set", ROOT + r"\UserDatabase\Staff", "Type", "sz", "Group")
        self.reg("set", ROOT + r"\UserDatabase\Staff", "Name", "sz", "Staff")
        self.reg("set", ROOT + r"\UserDatabase\Staff\Members", "carol", "dword", "0")
        self.reg("set", ROOT + r"\Locations\Location0", "Filter", "sz", "127.0.0.1")
        self.reg("set", ROOT + r"\Locations\Location0", "InternalFilter", "sz", "127000000001")
        self.reg("set", ROOT + r"\Locations\Location0", "Username", "sz", "carol")
        self.reg("set", RECIPIENT, "SpecifyRequest", "dword", "1")
        self.criterion(RECIPIENT + r"\RequestFilter\Filter0\Criterion0", GROUP_MEMBER, 0, CONDITION_KIND,
                       variable_name="Staff")
        process = self.start_foreground()
        self.assert_passes("/staff")
        self.assert_denied("/staff", "--interface", "127.0.0.2")
        self.stop(process)


if __name__ == "__main__":
    unittest.main()
