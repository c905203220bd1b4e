#!/usr/bin/env python3
"""The whole configuration of the real engine saved and reloaded by the administration requests
(12 save, 13 reload) of kelvane-remote, and read back with kelvane-reg.
Usage: configuration_reload_test.py ENGINE REG REMOTE [Test ...]"""

import os
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "admin"))
from remote_control_test import SOFTWARE, RemoteControlTest  # noqa: E402
from engine_process import free_port  # noqa: E402

EXTRA = SOFTWARE + r"\Services\Extra proxy"


class ConfigurationGroupsTest(RemoteControlTest):
    def configure(self):
        # One element in each group that a save and a load must carry over unchanged.
        home = self.home
        self.extra_port = free_port()
        for name, kind, value in (("ServiceType", "sz", "CWWWService"), ("Name", "sz", "Extra proxy"),
                                  ("PortNumber", "dword", str(self.extra_port)), ("BindingOption", "dword", "1"),
                                  ("SpecificBinding", "sz", "127.0.0.1")):
            home.reg("set", EXTRA, name, kind, value)
        home.reg("set", SOFTWARE + r"\Locations\Location0", "Username", "sz", "bob")
        home.reg("set", SOFTWARE + r"\DHCP\Assumptions", "desk-7", "sz", "bob")
        home.reg("set", SOFTWARE + r"\Settings", "DownstreamSOCKSConnectTimeout", "dword", "4321")
        home.reg("set", SOFTWARE + r"\Dialer", "TimerInterval", "dword", "7")
        home.reg("set", SOFTWARE + r"\Cache", "CacheDirectory", "sz", os.path.join(home.folder.name, "cache"))
        home.reg("set", SOFTWARE + r"\Cache\CacheFilter\Filter0", "Description", "sz", "once")
        lease = SOFTWARE + r"\DHCP\Leases\192.168.5.9"
        home.reg("set", lease, "IPAddress", "sz", "192.168.5.9")
        home.reg("set", lease, "ClientStatus", "dword", "2")
        home.reg("set", lease, "LeaseDuration", "dword", str(0xFFFFFFFF))  # never expires, never swept

    def setUp(self):
        super().setUp()
        self.first_log_on()

    def request(self, *codes):
        rc, lines, err = self.remote(list(codes))
        self.assertEqual((rc, self.codes(lines)), (0, ["5"] + ["1", "3"] * len(codes)), err)

    def export(self):
        # A stored password is enciphered afresh, with a new seed, at every save.
        return re.sub(r'("Password"=)"[0-9A-F]+"', r'\1"..."', self.home.reg("export", SOFTWARE))

    def extra_listening(self):
        result = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True, timeout=30)
        return any(line.split()[3] == f"127.0.0.1:{self.extra_port}" for line in result.stdout.splitlines())

    def test_every_group_survives_a_save_and_a_reload_unchanged(self):
        self.request("12")
        saved = self.export()
        for text in ("DownstreamSOCKSConnectTimeout", r"\Locations\Location0]", '"desk-7"="bob"',
                     r"\DHCP\Leases\192.168.5.9]", r"\Dialer]", r"\Cache\CacheFilter\Filter0]", r"\Services\Extra proxy]",
                     r"\DefaultRights\Access\Recipient0]", r"\SystemRights\Scheduler]", r"\UserDatabase\bob]"):
            with self.subTest(text=text):
                self.assertIn(text, saved)
        self.request("13", "12")
        self.assertEqual(self.export(), saved)

    def test_reloads_leave_every_element_single_and_a_deleted_service_stops_listening(self):
        self.assertTrue(self.extra_listening())
        self.request("13", "13", "12")
        saved = self.export()
        self.assertEqual(len(re.findall(r"\\Locations\\Location\d+\]", saved)), 1)
        self.assertEqual(len(re.findall(r"\\DefaultRights\\Access\\Recipient\d+\]", saved)), 1)
        self.assertEqual(len(re.findall(r'"desk-7"=', saved)), 1)
        self.assertTrue(self.extra_listening(), "a reloaded service listens again")

        self.home.reg("delete", EXTRA)
        self.request("13")
        deadline = time.monotonic() + 20
        while self.extra_listening() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertFalse(self.extra_listening())
        rc, lines, err = self.remote(["10"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "object", "3"]), "the engine still answers")


if __name__ == "__main__":
    unittest.main()
