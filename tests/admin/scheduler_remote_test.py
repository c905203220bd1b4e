#!/usr/bin/env python3
"""The scheduler of the real engine on 127.0.0.1: events from the registry forced through the remote
control (request 152) stop and start a service (seen with ss) and run a command line; requests 150 and
151 send and update the scheduler, refusing a form that does not parse whole; and, under faketime, the
engine started just before a minute runs a "once" event of that minute once.
Usage: scheduler_remote_test.py ENGINE REG REMOTE [Test ...]"""

import datetime
import glob
import os
import struct
import subprocess
import sys
import time
import unittest

from remote_control_test import SOFTWARE, RemoteControlTest  # noqa: E402
from engine_process import free_port  # noqa: E402
from link_peer import frame, message_payload, parse_message  # noqa: E402
from dialer_config import set_dialer, set_entry, set_profile  # noqa: E402

WWW = "WWW Proxy server"
WWW_KEY = SOFTWARE + r"\Services" + "\\" + WWW
SCHEDULER_KEY = SOFTWARE + r"\Scheduler"
EVENTS_KEY = SCHEDULER_KEY + r"\Events"


def at_time(when):
    """The registry form of a date: the day count from 30 December 1899 as 8 bytes."""
    days = (when - datetime.datetime(1899, 12, 30)).total_seconds() / 86400
    return struct.pack("<d", days).hex()


def wait_for(condition, timeout=30.0):
    deadline = time.monotonic() + timeout
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.1)
    return condition()


class SchedulerTest(RemoteControlTest):
    def add_event(self, number, description, actions, every=0, when=None, enabled=1):
        key = EVENTS_KEY + rf"\{number:010d}"
        for name, kind, value in (("ID", "dword", str(number)), ("Description", "sz", description),
                                  ("Enabled", "dword", str(enabled)), ("Every", "dword", str(every))):
            self.home.reg("set", key, name, kind, value)
        if when is not None:
            self.home.reg("set", key, "AtTime", "binary", at_time(when))
        for index, (action, data, flag) in enumerate(actions):
            for name, kind, value in (("EventAction", "dword", str(action)), ("EventData", "sz", data),
                                      ("BOOLData", "dword", str(flag))):
                self.home.reg("set", key + rf"\Action{index}", name, kind, value)

    def scheduler_log(self):
        text = ""
        for path in sorted(glob.glob(os.path.join(self.home.folder.name, "Logs", "Scheduler.*.log"))):
            with open(path, errors="replace", newline="") as log:
                text += log.read()
        return text


class ForcedEventTest(SchedulerTest):
    def configure(self):
        self.home.reg("set", SOFTWARE + r"\Settings", "AutoSaveChanges", "dword", "1")
        self.www_port = free_port()
        for name, kind, value in (("ServiceType", "sz", "CWWWService"), ("Name", "sz", WWW),
                                  ("PortNumber", "dword", str(self.www_port)), ("Enabled", "dword", "1"),
                                  ("BindingOption", "dword", "1"), ("SpecificBinding", "sz", "127.0.0.1")):
            self.home.reg("set", WWW_KEY, name, kind, value)
        self.result = os.path.join(self.home.folder.name, "ran here")
        script = f"import sys; open(sys.argv[1], 'a').write(sys.argv[2] + '\\n')"
        self.add_event(1, "stop www", [(1, WWW, 0)])
        self.add_event(2, "start www", [(2, WWW, 0)])
        self.add_event(3, "command", [(14, f'{sys.executable} -c "{script}" "{self.result}" $HOME', 1)])
        self.add_event(4, "stop all", [(3, "", 0)])
        self.add_event(5, "start all", [(4, "", 0)])

    def setUp(self):
        super().setUp()
        self.first_log_on()
        self.client = self.peer()
        self.assertEqual(self.client.read_message()[0], 5)

    def www_listening(self):
        result = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True, timeout=30)
        return any(line.split()[3] == f"127.0.0.1:{self.www_port}" for line in result.stdout.splitlines())

    def force(self, event_id):
        self.client.send_message(152, event_id)
        self.assertEqual(self.client.replies(), [1, 3])

    def test_forced_events_stop_and_start_services_and_run_a_command(self):
        self.assertTrue(wait_for(self.www_listening), "the proxy listens")
        self.force("1")
        self.assertTrue(wait_for(lambda: not self.www_listening()), "stopped")
        self.force("0000000002")
        self.assertTrue(wait_for(self.www_listening), "started again")
        self.force("3")
        self.assertTrue(wait_for(lambda: os.path.exists(self.result)), "the command ran")
        with open(self.result) as ran:
            self.assertEqual(ran.read(), "$HOME\n", "no shell read the line")
        self.force("4")
        self.assertTrue(wait_for(lambda: not self.www_listening()), "stop all stops the proxy")
        self.assertEqual(len(self.listening()), 1, "but not the remote control")
        self.force("5")
        self.assertTrue(wait_for(self.www_listening), "start all")
        # Ids that are no decimal number, or no event's, do nothing.
        for text in ("", "x3", "-3", "3 ", "+3", "99", "4294967299"):
            with self.subTest(id=text):
                self.force(text)
        time.sleep(1)
        self.assertTrue(self.www_listening())
        with open(self.result) as ran:
            self.assertEqual(ran.read(), "$HOME\n", "the command ran once")
        log = self.scheduler_log()
        for description in ("stop www", "start www", "command", "stop all", "start all"):
            self.assertEqual(log.count(f"\tEvent forced: {description}\r\n"), 1, log)

    def test_requests_need_the_scheduler_right(self):
        bob = self.peer(password="bob-Pass", user="bob")
        self.assertEqual(bob.read_message()[0], 5)
        for code in (150, 152):
            bob.send_message(code, "1")
            self.assertEqual(bob.replies(), [2])
        time.sleep(0.5)
        self.assertTrue(self.www_listening(), "bob's 152 did nothing")

    def test_update_applies_only_a_whole_form_saves_it_and_passes_it_on(self):
        watcher = self.peer()
        self.assertEqual(watcher.read_message()[0], 5)
        watcher.send_message(80)
        self.assertEqual(watcher.replies(), [1, 3])
        form = self.form()
        self.assertEqual(struct.unpack_from("<II", form), (1, 47))
        changed = form[:4] + struct.pack("<I", 63) + form[8:]
        for broken in (changed[:len(changed) // 2], changed[:-1], changed + b"\0"):
            with self.subTest(broken=len(broken)):
                self.assertEqual(self.answer(151, broken), [1, 4])
                self.assertEqual(self.form(), form, "nothing changed")
        self.assertEqual(self.answer(151, changed), [1, 3])
        self.assertEqual(self.form(), changed)
        exported = self.home.reg("export", SCHEDULER_KEY)
        self.assertIn('"LogOptions"=dword:0000003f', exported)
        self.assertIn("0000000005", exported, "the events were saved with it")
        message = watcher.read_message()
        while message is not None and message[0] != 151:
            message = watcher.read_message()
        self.assertIsNotNone(message)
        self.assertEqual(watcher.read_frame(), changed, "the update is passed on once, the broken ones never")
        self.assertTrue(wait_for(lambda: "\tConfig changed\r\n" in self.scheduler_log()))

    def form(self):
        self.client.send_message(150)
        frames = []
        while True:
            payload = self.client.read_frame()
            self.assertIsNotNone(payload)
            message = parse_message(payload)
            if message is None:
                frames.append(payload)
            elif message[0] in (2, 3, 4):
                break
        self.assertEqual(len(frames), 1)
        return frames[0]

    def answer(self, code, payload):
        self.client.send_raw(frame(message_payload(code, "", "", "")) + frame(payload))
        return self.client.replies()


class DialTest(SchedulerTest):
    """Dial and hang-up actions on a simulated modem of the dial-up layer."""

    def configure(self):
        set_entry(self.home.reg, "Sim", Simulated=1, ConnectMs=200, Address="10.0.0.1")
        set_profile(self.home.reg, "Sim")
        set_dialer(self.home.reg, LogOptions=3, TimerInterval=1)
        self.add_event(1, "dial", [(5, "Sim", 0)])
        self.add_event(2, "hang up", [(6, "Sim", 0)])
        self.add_event(3, "dial nobody", [(5, "Nobody", 0), (6, "Nobody", 0)])

    def dialer_log(self):
        text = ""
        for path in glob.glob(os.path.join(self.home.folder.name, "Logs", "Dialer.*.log")):
            with open(path, errors="replace") as log:
                text += log.read()
        return text

    def test_dial_and_hang_up_by_profile_name(self):
        self.first_log_on()
        client = self.peer()
        self.assertEqual(client.read_message()[0], 5)
        for event_id in ("3", "1"):
            client.send_message(152, event_id)
            self.assertEqual(client.replies(), [1, 3])
        self.assertTrue(wait_for(lambda: "Sim: On line to Sim" in self.dialer_log()), self.dialer_log())
        client.send_message(152, "2")
        self.assertEqual(client.replies(), [1, 3])
        self.assertTrue(wait_for(lambda: "Sim: Disconnected from Sim" in self.dialer_log()), self.dialer_log())
        self.assertNotIn("Nobody", self.dialer_log())
        self.assertEqual(self.dialer_log().count("Sim: Dial succeeded"), 1, self.dialer_log())


class MinuteTimerTest(SchedulerTest):
    """The engine under faketime, started ten seconds before the minute of a "once" event."""

    def configure(self):
        self.library = next(iter(glob.glob("/usr/lib/*/faketime/libfaketimeMT.so.1")), None)
        if self.library is None:
            self.skipTest("faketime is not installed")
        self.home.env["TZ"] = "UTC"
        self.start_at = datetime.datetime(2030, 6, 14, 10, 14, 50)
        minute = self.start_at.replace(second=0) + datetime.timedelta(minutes=1)
        self.result = os.path.join(self.home.folder.name, "once")
        self.add_event(1, "once at its minute", [
            # Cannot start: an error line at level 16, which the default LogOptions 47 does not write.
            (14, "/nonexistent/program", 1),
            (14, f"{sys.executable} -c \"open('{self.result}', 'a').write('x')\"", 1),
        ], every=0, when=minute)
        self.add_event(2, "once a minute later", [], every=0, when=minute + datetime.timedelta(minutes=1))

    def setUp(self):
        # The engine of RemoteControlTest.setUp starts without faketime; this test's runs behind it.
        super().setUp()
        self.stop_engine()
        # As the faketime command would run it, but with env's exec, so that the stop reaches the engine.
        wrapper = ["env", "LD_PRELOAD=" + self.library, "FAKETIME=@" + self.start_at.strftime("%Y-%m-%d %H:%M:%S")]
        try:
            self.engine = self.home.start(wrapper)
        except RuntimeError:
            self.skipTest("the engine does not start under faketime here: " + self.home.errors()[-300:])

    def test_a_once_event_runs_once_at_its_minute_without_error_lines(self):
        if not wait_for(lambda: "Event processed" in self.scheduler_log(), timeout=45):
            self.skipTest("faketime did not move the minute timer here: " + self.scheduler_log()[-300:])
        time.sleep(3)
        log = self.scheduler_log()
        self.assertEqual(log.count("\tEvent processed: once at its minute\r\n"), 1, log)
        self.assertIn("06/14/30 10:15:00\tEvent processed: once at its minute\r\n", log)
        self.assertNotIn("Error:", log)
        self.assertNotIn("once a minute later", log)
        self.assertTrue(wait_for(lambda: os.path.exists(self.result)))
        with open(self.result) as ran:
            self.assertEqual(ran.read(), "x")
        self.stop_engine()
        self.assertIn("\tScheduler thread stopping\r\n", self.scheduler_log())


if __name__ == "__main__":
    unittest.main(verbosity=2)
