#!/usr/bin/env python3
"""The administration requests on the dial-up manager (60 to 63) and the consumer options (170, 171),
against the real engine with AutoSave on, with kelvane-remote and Python peers of the link (an
administrator and bob, who holds ActivityMonitor only). The dial-up layer's phonebook holds a
simulated modem and an entry whose dial command records each dial and takes a few seconds. The
consumer options run the engine in a gateway namespace with a LAN client namespace of the test's own,
where dhclient, dig and ss show the DHCP and DNS services switched.
Usage: remote_control_dialup_test.py OBJECTS ENGINE REG REMOTE [Test ...]"""

import glob
import os
import struct
import subprocess
import time
import unittest

from remote_control_catalogue_test import OBJECTS, CatalogueTest, rcp_object  # noqa: E402
from remote_control_test import SOFTWARE, stored_password  # noqa: E402
from dialer_config import DIALER, set_dialer, set_entry, set_profile  # noqa: E402
from engine_process import DHCP_KEY  # noqa: E402
from lan_namespaces import GATEWAY, dhclient_once, make_lan_pair  # noqa: E402
from link_peer import frame, message_payload  # noqa: E402

CONSUMER_OPTIONS = SOFTWARE + r"\ConsumerOptions"
SERVICE_ADD_RIGHT = SOFTWARE + r"\SystemRights\ServiceAdd"
DIAL_SECONDS = 4


def profiles_of(form):
    """{name: (user name, password)} of a dial-up manager's form."""
    result = subprocess.run([OBJECTS, "dialer-profiles", form.hex()], capture_output=True, text=True, timeout=30,
                            check=True)
    return {name: (user, password) for name, user, password in
            (line.split("\t") for line in result.stdout.splitlines())}


def without(form, name):
    return rcp_object("dialer-without", form.hex(), name)


def options_form(debug, dhcp, dns):
    return struct.pack("<III", debug, dhcp, dns)


class DialUpTest(CatalogueTest):
    """A simulated modem "Sim" and an entry "Rec" whose dial command writes "dial" to a record, then
    takes DIAL_SECONDS, and whose hang-up command writes "hang-up"; both profiles are stored with a
    user name and a password."""

    def configure(self):
        super().configure()
        folder = self.home.folder.name
        self.record = os.path.join(folder, "dial.record")
        commands = {}
        for name, text in (("dial", f"echo dial >> {self.record}\nsleep {DIAL_SECONDS}\n"),
                           ("hang-up", f"echo hang-up >> {self.record}\n")):
            path = os.path.join(folder, name + ".sh")
            with open(path, "w") as script:
                script.write("#!/bin/sh\n" + text)
            commands[name] = f"/bin/sh {path}"
        reg = self.home.reg
        set_entry(reg, "Sim", Simulated=1, ConnectMs=200)
        # The loop-back interface has its address: the dial is up once the command has ended.
        set_entry(reg, "Rec", DialCommand=commands["dial"], HangUpCommand=commands["hang-up"], Interface="lo")
        for name in ("Sim", "Rec"):
            set_profile(reg, name, Username=name.lower() + "-user", Password=stored_password(name + "-Secret"),
                        Retries=1, AutoConnect=0)
        set_dialer(reg, LogOptions=3)

    def records(self):
        try:
            with open(self.record) as record:
                return record.read().split()
        except FileNotFoundError:
            return []

    def wait_for(self, condition, what, timeout=30):
        deadline = time.monotonic() + timeout
        while not condition() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(condition(), what)

    def dialer_form(self, client):
        codes, (form,) = self.answer(client, 60)
        self.assertEqual(codes, [1, "object", 3])
        return form

    def admin(self):
        client = self.peer()
        self.assertEqual(client.read_message()[0], 5)
        return client

    def stop_cleanly(self):
        self.stop_engine()
        self.assertNotIn("Sanitizer", self.home.errors())

    def test_60_refreshes_the_phonebook_and_61_applies_only_a_whole_form(self):
        client = self.admin()
        form = self.dialer_form(client)
        self.assertEqual(profiles_of(form), {"Rec": ("rec-user", "Rec-Secret"), "Sim": ("sim-user", "Sim-Secret")})
        set_entry(self.home.reg, "Late", Simulated=1)
        form = self.dialer_form(client)
        self.assertEqual(sorted(profiles_of(form)), ["Late", "Rec", "Sim"], "a new entry has its profile")
        changed = without(form, "Sim")
        for broken in (changed[:len(changed) // 2], changed[:-1], changed + b"\0"):
            with self.subTest(broken=len(broken)):
                self.assertEqual(self.answer(client, 61, objects=[broken])[0], [1, 4])
                self.assertEqual(self.answer(client, 10)[0], [1, "object", 3], "the stream is in step")
        self.assertTrue(self.home.reg("list", DIALER + r"\Profiles\Sim"), "nothing was saved")
        watcher = self.subscribed()
        self.assertEqual(self.answer(client, 61, objects=[changed])[0], [1, 3])
        self.assertNotIn("\\Dialer\\Profiles\\Sim]", self.export(DIALER), "saved without the profile")
        self.assertIn("\\Dialer\\Profiles\\Late]", self.export(DIALER))
        # The phonebook still has the entry: the next 60 gives it a new profile, without the old one's
        # credentials.
        self.assertEqual(profiles_of(self.dialer_form(client))["Sim"], ("", ""))
        # 61 passes nothing on; the 62 after it does.
        self.assertEqual(self.answer(client, 62, objects=[changed])[0], [1, 3])
        _, _, before = self.passed_on(watcher, 62, 1)
        self.assertNotIn(61, before)

    def test_62_is_passed_on_with_passwords_only_to_dialer_editors(self):
        editor = self.subscribed()
        monitor = self.subscribed("bob", "bob-Pass")
        client = self.admin()
        form = self.dialer_form(client)
        self.assertEqual(self.answer(client, 62, objects=[form])[0], [1, 3])
        _, (passed,), _ = self.passed_on(editor, 62, 1)
        self.assertEqual(profiles_of(passed)["Rec"], ("rec-user", "Rec-Secret"))
        _, (passed,), before = self.passed_on(monitor, 62, 1)
        self.assertEqual(profiles_of(passed), {"Rec": ("rec-user", ""), "Sim": ("sim-user", "")})
        self.assertNotIn(61, before)
        self.assertEqual(profiles_of(self.dialer_form(client))["Rec"], ("rec-user", "Rec-Secret"),
                         "the passwords themselves stay")

    def dialer_log(self):
        text = ""
        for path in glob.glob(os.path.join(self.home.folder.name, "Logs", "Dialer.*.log")):
            with open(path, errors="replace") as log:
                text += log.read()
        return text

    def test_63_posts_one_dial_and_returns_before_it_ends(self):
        client = self.admin()
        for name, choice in (("Rec", "x"), ("Rec", "2"), ("Rec", ""), ("Rec", "01"), ("Nobody", "1")):
            with self.subTest(name=name, choice=choice):
                self.assertEqual(self.answer(client, 63, name, choice)[0], [1, 3])
        self.assertEqual(self.answer(client, 63, "Rec", "1")[0], [1, 3])
        # The dial command takes DIAL_SECONDS: a reply that waited for the dial would come after this.
        self.assertNotIn("Rec: Dial succeeded", self.dialer_log())
        self.wait_for(lambda: self.records() == ["dial"], "one dial starts")
        self.wait_for(lambda: "Rec: Dial succeeded" in self.dialer_log(), "the dial ends on line", timeout=60)
        self.assertEqual(self.answer(client, 63, "Rec", "0")[0], [1, 3])
        self.wait_for(lambda: self.records() == ["dial", "hang-up"], "one hang-up")
        self.assertEqual(self.dialer_log().count("Dialing..."), 2, "one dial, at both levels")
        self.assertNotIn("dialer profile Nobody", self.dialer_log(), "an unknown profile posts nothing")
        self.stop_cleanly()

    def test_62_removing_a_profile_while_its_dial_waits(self):
        client = self.admin()
        form = self.dialer_form(client)
        # The dial and the upload that removes its profile arrive together.
        client.send_raw(frame(message_payload(63, "Rec", "1")) + frame(message_payload(62)) +
                        frame(without(form, "Rec")) + frame(message_payload(63, "Rec", "1")))
        self.assertEqual(client.replies(), [1, 3])
        self.assertEqual(client.replies(), [1, 3])
        self.assertEqual(client.replies(), [1, 3])
        self.assertEqual(self.answer(client, 10)[0], [1, "object", 3])
        # The entry is still in the phonebook: 60 gives it a new profile, without the old credentials.
        self.assertEqual(profiles_of(self.dialer_form(client))["Rec"], ("", ""))
        time.sleep(1)
        self.assertLessEqual(self.records().count("dial"), 1)
        self.stop_cleanly()

    def test_dialer_requests_need_dialer_edit(self):
        refused = ["60", "61", "62", "63\tRec\t1", "63\tRec\t0"]
        rc, lines, err = self.remote(refused, user="bob", password="bob-Pass")
        self.assertEqual((rc, self.codes(lines)), (0, ["5"] + ["2"] * len(refused)), err)
        time.sleep(1)
        self.assertEqual(self.records(), [])


class ConsumerOptionsTest(CatalogueTest):
    """The engine in a gateway namespace: the DHCP service on the gateway's LAN address, the DNS
    service on 127.0.0.1 there, the remote control reached through the namespace."""

    def setUp(self):
        self.namespaces = None
        super().setUp()

    def prefix(self):
        if self.namespaces is None:
            self.namespaces = make_lan_pair(self, "kco")
        return ["ip", "netns", "exec", self.namespaces[0]]

    def configure(self):
        super().configure()
        for name, kind, value in (("Enabled", "dword", "1"), ("SpecificBinding", "sz", GATEWAY),
                                  ("LogOptions", "dword", "1023")):
            self.home.reg("set", DHCP_KEY, name, kind, value)
        # ServiceAdd for the administrators only: bob may not switch services.
        for name, kind, value in (("RightType", "dword", "4"), ("IncludeDefaultRights", "dword", "0"),
                                  ("Description", "sz", "services")):
            self.home.reg("set", SERVICE_ADD_RIGHT, name, kind, value)
        for name, kind, value in (("UserName", "sz", "Administrators"), ("SpecifyUser", "dword", "1")):
            self.home.reg("set", SERVICE_ADD_RIGHT + r"\Recipient0", name, kind, value)

    def send_options(self, debug, dhcp, dns, user="Administrator", password=None, form=None):
        path = self.object_file(form if form is not None else options_form(debug, dhcp, dns))
        extra = {} if password is None else {"password": password}
        rc, lines, err = self.remote([f"171\t\t\t\t{path}", "170"], user=user, **extra)
        self.assertEqual(rc, 0, err)
        return lines

    def dhcp_listening(self):
        result = subprocess.run(["ip", "netns", "exec", self.namespaces[0], "ss", "-lunH"], capture_output=True,
                                text=True, timeout=30)
        return any(line.split()[3].endswith(":67") for line in result.stdout.splitlines())

    def dig(self):
        result = subprocess.run(["ip", "netns", "exec", self.namespaces[0], "dig", "@127.0.0.1", "-p",
                                 str(self.home.dns_port), "+time=3", "+tries=1", "kelvane"],
                                capture_output=True, text=True, timeout=60)
        return result.returncode == 0 and "status: NOERROR" in result.stdout

    def debug_log(self):
        try:
            with open(os.path.join(self.home.folder.name, "Debug.log"), errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def stored(self, name):
        try:
            return self.home.reg("get", CONSUMER_OPTIONS, name).strip()
        except RuntimeError:
            return None

    def test_171_switches_the_dhcp_and_dns_services_and_the_debug_log(self):
        rc, lines, err = self.remote(["170"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "object", "3"]), err)
        self.assertEqual(lines[2], "object\t12\t" + options_form(0, 1, 1).hex())
        self.assertTrue(self.dhcp_listening())
        # Refused without ServiceAdd, and a form that does not parse: nothing changes.
        lines = self.send_options(1, 0, 1, user="bob", password="bob-Pass")
        self.assertEqual(self.codes(lines), ["5", "2", "1", "object", "3"])
        self.assertEqual(lines[3], "object\t12\t" + options_form(0, 1, 1).hex())
        for broken in (options_form(1, 0, 1)[:8], options_form(1, 0, 1) + b"\0"):
            with self.subTest(broken=len(broken)):
                lines = self.send_options(0, 0, 0, form=broken)
                self.assertEqual(self.codes(lines), ["5", "1", "4", "1", "object", "3"])
                self.assertEqual(lines[4], "object\t12\t" + options_form(0, 1, 1).hex())
        self.assertTrue(self.dhcp_listening())
        self.assertIsNone(self.stored("EnableWRP"), "nothing was saved")
        self.assertIsNotNone(dhclient_once(self.home.folder.name, self.namespaces[1]))

        lines = self.send_options(1, 0, 1)
        self.assertEqual(self.codes(lines), ["5", "1", "3", "1", "object", "3"])
        self.assertEqual(lines[4], "object\t12\t" + options_form(1, 0, 1).hex())
        self.assertFalse(self.dhcp_listening())
        self.assertIsNone(dhclient_once(self.home.folder.name, self.namespaces[1], timeout=6))
        self.assertTrue(self.dig(), "the DNS service still answers")
        self.assertIn("DHCP Service\tService stopped", self.debug_log(), "the service lines go to Debug.log")
        self.assertEqual([self.stored(name) for name in ("EnableDebugLogging", "EnableDHCP", "EnableDNS", "EnableWRP")],
                         ["1", "0", "1", "1"], "EnableWRP as it was")
        self.assertEqual(self.home.reg("get", DHCP_KEY, "Enabled").strip(), "1", "the service's store is not written")

        # DHCP back, twice: the second finds it running and leaves it so.
        for _ in range(2):
            lines = self.send_options(0, 1, 1)
            self.assertEqual(self.codes(lines), ["5", "1", "3", "1", "object", "3"])
        self.assertTrue(self.dhcp_listening())
        self.assertIsNotNone(dhclient_once(self.home.folder.name, self.namespaces[1]))
        self.assertEqual(self.stored("EnableDebugLogging"), "0")
        # The DNS service off and on again.
        self.send_options(0, 1, 0)
        self.assertFalse(self.dig())
        self.send_options(0, 1, 1)
        self.assertTrue(self.dig())
        self.stop_engine()
        self.assertNotIn("Sanitizer", self.home.errors())


if __name__ == "__main__":
    unittest.main(verbosity=2)
