#!/usr/bin/env python3
"""The dialer in the real engine: curl through the WWW proxy to a local origin, with phonebook entries
of the dial-up layer that simulate a modem or run dial scripts in a network namespace of the test's own.
Usage: dialer_test.py ENGINE REG [TestClass ...]"""

import glob
import os
import subprocess
import sys
import tempfile
import unittest

# The shared fixture takes ENGINE and REG off the command line.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from engine_folder import ENGINE, WWW_KEY, EngineFolder, Origin, free_port, wait_for  # noqa: E402
from dialer_config import DIALER, set_dialer, set_entry, set_profile  # noqa: E402

NO_ACCESS = "You do not have any access to any active dialers. Contact your system administrator"
FAILED = "Kelvane Dialer failed connection"


class DialerFolder(EngineFolder):
    """A program folder with the packaged configuration, a WWW proxy on a free port and the dialer's
    debug lines on."""

    def setUp(self):
        super().setUp()
        self.import_default_configuration()
        self.port = free_port()
        self.reg("set", WWW_KEY, "PortNumber", "dword", str(self.port))
        self.dialer(LogOptions=3, TimerInterval=1, EnablePrimary=1)

    def dialer(self, **values):
        set_dialer(self.reg, **values)

    def entry(self, name, **values):
        set_entry(self.reg, name, **values)

    def profile(self, name, recipient_user=None, **values):
        set_profile(self.reg, name, recipient_user, **values)

    def dialer_log(self):
        text = ""
        for path in glob.glob(os.path.join(self.home, "Logs", "Dialer.*.log")):
            with open(path, errors="replace") as log:
                text += log.read()
        return text

    def curl(self, url):
        """curl through the proxy: its exit code and the body it received."""
        result = subprocess.run(["curl", "-sS", "--max-time", "60", "-x", f"http://127.0.0.1:{self.port}", url,
                                 "-o", "-"], capture_output=True, timeout=90)
        self.last_curl_errors = result.stderr
        return result.returncode, result.stdout

    def stop(self, process):
        process.terminate()
        self.assertEqual(process.wait(timeout=60), 0)


class DialOnDemandTest(DialerFolder):
    """A simulated modem as Primary: the first request dials, the next finds it on line, and it is
    hung up DisconnectAfter seconds after the last client machine left."""

    def test_dial_on_demand_and_idle_hang_up(self):
        self.entry("Sim", Simulated=1, ConnectMs=400, Address="10.0.0.1")
        self.profile("Sim", DisconnectAfter=2)
        self.dialer(Primary="Sim")
        origin = self.start_origin()
        process = self.start_foreground()
        code, body = self.curl(f"http://127.0.0.1:{origin}/first")
        self.assertEqual(code, 0)
        self.assertEqual(body, Origin.BODY)
        self.assert_comes_to_hold(self.dialer_log, "Sim: On line to Sim")
        self.assert_comes_to_hold(self.dialer_log, "Sim: Dial succeeded")
        code, body = self.curl(f"http://127.0.0.1:{origin}/second")
        self.assertEqual((code, body), (0, Origin.BODY))
        self.assertTrue(wait_for(lambda: "Profile Sim on line and grants access for" in self.dialer_log()),
                        self.dialer_log())
        self.assertEqual(self.dialer_log().count("Sim: Dialing..."), 2)  # one dial, logged at both levels
        # Idle: no client machine is left once the second request has ended.
        self.assertTrue(wait_for(lambda: "Sim: Timing out connection" in self.dialer_log(), 30), self.dialer_log())
        self.assertTrue(wait_for(lambda: "Sim: Disconnected from Sim" in self.dialer_log(), 15), self.dialer_log())
        self.stop(process)

    def test_a_name_not_looked_up_before_the_dial_resolves_after_it(self):
        self.entry("Sim", Simulated=1, ConnectMs=200)
        self.profile("Sim")
        self.dialer(Primary="Sim")
        origin = self.start_origin()
        process = self.start_foreground()
        code, body = self.curl(f"http://localhost:{origin}/named")
        self.assertEqual((code, body), (0, Origin.BODY), self.dialer_log())
        self.assert_comes_to_hold(self.dialer_log, "Sim: Dial succeeded")
        self.stop(process)


class DialerGateTest(DialerFolder):
    """The gate's cases, each with its dialer log line and what curl receives."""

    # name, the test's configuration, the line the dialer logs, the text curl receives (None: the
    # origin's body)
    CASES = [
        ("EnablePrimary 0", {"dialer": {"EnablePrimary": 0}}, None, None),
        ("local site", {"site": "127.0.0"}, "Local site 127.0.0.1 not dialed - matched on 127.0.0", None),
        ("LAN interface", {"interface": "127.0.0.1"},
         "Interface requested (127.0.0.1) is LAN card - no dialling required", None),
        ("Primary missing", {"dialer": {"Primary": "Nowhere"}}, "Could not find primary dialer profile Nowhere",
         NO_ACCESS),
        ("Primary fails, Secondary succeeds", {"dialer": {"Primary": "Busy", "EnableSecondary": 1, "Secondary": "Sim"}},
         "Profile Busy failed connection", None),
        ("only Primary, which fails", {"dialer": {"Primary": "Busy"}}, "Profile Busy failed connection", FAILED),
        ("no right", {"recipient": "somebody-else"}, None, NO_ACCESS),
    ]

    def test_gate_cases(self):
        for name, setting, line, notice in self.CASES:
            with self.subTest(name):
                self.run_case(setting, line, notice)

    def run_case(self, setting, line, notice):
        self.tearDown()
        self.setUp()
        self.entry("Sim", Simulated=1, ConnectMs=200)
        self.entry("Busy", Simulated=1, ConnectMs=200, FailError=678)
        self.profile("Sim", recipient_user=setting.get("recipient"), Retries=1)
        self.profile("Busy", Retries=1)
        self.dialer(**{"Primary": "Sim", "TimeBetweenRetries": 100, **setting.get("dialer", {})})
        if "site" in setting:
            self.reg("set", DIALER + r"\LocalSites", setting["site"], "dword", "0")
        if "interface" in setting:
            self.reg("set", WWW_KEY, "InterfaceMethod", "dword", "1")
            self.reg("set", WWW_KEY, "InterfaceType", "dword", "1")
            self.reg("set", WWW_KEY, "InterfaceName", "sz", setting["interface"])
        origin = self.start_origin()
        process = self.start_foreground()
        code, body = self.curl(f"http://127.0.0.1:{origin}/gate")
        self.stop(process)
        log = self.dialer_log()
        if line is not None:
            self.assertIn(line, log, (code, body[:300], self.last_curl_errors))
        if notice is None:
            self.assertEqual((code, body), (0, Origin.BODY), log)
        else:
            self.assertIn(notice.encode(), body, log)
            self.assertNotIn(Origin.BODY[:64], body)
        dialled = "Sim: Dialing..." in log
        self.assertEqual(dialled, setting.get("dialer", {}).get("Secondary") == "Sim", log)


if __name__ == "__main__":
    unittest.main()
