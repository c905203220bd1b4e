#!/usr/bin/python3
"""The history table of the real engine on 127.0.0.1: curl through the WWW proxy to a Python origin
leaves one row per finished session in history.dbf, which python3-dbfread and dbview read, its bytes reach
the user's counters and a restart continues the IDs; requests 160 and 161 send and change the table's
settings, and 161 refuses a Path that is relative, climbs with "..", passes a symbolic link or names no
folder. Usage: history_table_test.py OBJECTS ENGINE REG REMOTE [Test ...]"""

import json
import os
import struct
import subprocess
import threading
import time
import unittest

from remote_control_catalogue_test import CountingOrigin, OriginTest  # noqa: E402
from remote_control_test import SOFTWARE, USERS  # noqa: E402
from scheduler_remote_test import SchedulerTest  # noqa: E402
from dbase_writer import write_table  # noqa: E402
from engine_process import wait_for  # noqa: E402

READERS = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support", "dbase_readers.py")
HISTORY_KEY = SOFTWARE + r"\HistoryDB"
HISTORY_FIELDS = (("ID", "N", 10), ("COMPNAME", "C", 20), ("USERNAME", "C", 20), ("KVUSERNAME", "C", 20),
                  ("IP_NUMBER", "C", 15), ("APPNAME", "C", 15), ("TYPE", "N", 2), ("DESC", "C", 100),
                  ("STARTTIME", "N", 10), ("DURATION", "N", 10), ("BYTESIN", "N", 10), ("BYTESOUT", "N", 10))


def read_table(path):
    result = subprocess.run(["/usr/bin/python3", READERS, path], capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError("the readers failed: " + result.stderr)
    return json.loads(result.stdout)


def settings_form(last_id, enabled, max_size, max_days, path):
    data = path.encode()
    return struct.pack("<IIII", last_id, enabled, max_size, max_days) + bytes([len(data)]) + data


class HistoryTest(OriginTest):
    def setUp(self):
        super().setUp()
        self.table = os.path.join(self.home.folder.name, "history.dbf")

    def rows_for(self, path, count=1):
        """The table's rows once `count` of them describe a request for `path`."""
        deadline = time.monotonic() + 60
        while True:
            rows = []
            if os.path.exists(self.table):
                rows = read_table(self.table)["records"]
            if len([row for row in rows if path in row[7]]) >= count or time.monotonic() > deadline:
                return rows
            time.sleep(0.2)

    def session_user(self):
        for row in read_table(self.table)["records"]:
            if row[6] == 5:
                return row[3]
        return None


class HistoryRowTest(HistoryTest):
    def test_every_finished_session_leaves_one_row_and_a_restart_continues_the_ids(self):
        self.get("/first.html")
        self.get("/second.html")
        rows = self.rows_for("/second.html")
        table = read_table(self.table)
        self.assertEqual([f[:3] for f in table["fields"]], [list(f) for f in HISTORY_FIELDS])
        self.assertEqual(table["dbview_records"], len(table["records"]))
        www = [row for row in rows if row[6] == 5]
        self.assertEqual([("/first.html" in row[7], "/second.html" in row[7]) for row in www],
                         [(True, False), (False, True)], rows)
        for row in www:
            self.assertEqual(row[4], "127.0.0.1")
            self.assertTrue(row[3], "the session's gateway user")
            self.assertGreaterEqual(row[10], len(CountingOrigin.BODY), "bytes sent to the client")
            self.assertGreater(row[11], 0, "bytes received from the client")
            self.assertLessEqual(abs(row[8] - time.time()), 300)
        ids = [row[0] for row in rows]
        self.assertEqual(ids, list(range(1, len(ids) + 1)))

        # The bytes reached the user's counters: a configuration save writes them.
        user = self.session_user()
        rc, lines, err = self.remote(["12"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "3"]), err)
        sent = int(self.home.reg("get", USERS + "\\" + user, "ClientSendTraffic").strip())
        self.assertGreaterEqual(sent, sum(row[10] for row in www))

        self.stop_engine()
        self.engine = self.home.start()
        self.get("/third.html")
        rows = self.rows_for("/third.html")
        later = [row[0] for row in rows if "/third.html" in row[7]]
        self.assertEqual(len(later), 1)
        self.assertGreater(later[0], max(ids), "the IDs go on after the highest in the file")
        self.assertEqual([row[0] for row in rows], sorted(row[0] for row in rows))


class HistoryCrashTest(HistoryTest):
    """The engine killed with SIGKILL while sessions end: the header has counted each row since the
    log writer's pass that wrote it (only the disk sync waits for the writer's one-second timer)."""

    def load(self, stop):
        while not stop.is_set():
            subprocess.run(["curl", "-sS", "--max-time", "5", "-x", f"http://127.0.0.1:{self.www_port}", "-o",
                            "/dev/null", self.url("/during.html")], capture_output=True, timeout=30)

    def test_a_killed_engine_leaves_every_counted_row_whole_and_a_restart_goes_on(self):
        for number in range(5):
            self.get(f"/before-{number}.html")
        self.rows_for("/before-4.html")
        stop = threading.Event()
        clients = [threading.Thread(target=self.load, args=(stop,)) for _ in range(4)]
        for client in clients:
            client.start()
        self.rows_for("/during.html", 10)
        self.engine.kill()
        self.engine.wait(timeout=60)
        stop.set()
        for client in clients:
            client.join()

        with open(self.table, "rb") as data:
            raw = data.read()
        count, header_length, record_length = struct.unpack("<IHH", raw[4:12])
        self.assertGreaterEqual(len(raw), header_length + count * record_length, "every counted row is whole")
        table = read_table(self.table)
        rows = table["records"]
        self.assertEqual((len(rows), table["dbview_records"]), (count, count))
        self.assertEqual([row[0] for row in rows], list(range(1, count + 1)))
        described = [row[7] for row in rows]
        for number in range(5):
            self.assertEqual(len([text for text in described if f"/before-{number}.html" in text]), 1, described)
        self.assertGreaterEqual(len([text for text in described if "/during.html" in text]), 10)

        self.engine = self.home.start()
        self.get("/after.html")
        later = self.rows_for("/after.html")
        self.assertEqual(later[:count], rows, "the restart kept every counted row")
        self.assertEqual([row[0] for row in later], list(range(1, len(later) + 1)), "the IDs go on from the last")


class HistoryRequestTest(HistoryTest):
    def setUp(self):
        super().setUp()
        self.client = self.peer()
        self.assertEqual(self.client.read_message()[0], 5)

    def form(self):
        codes, payloads = self.answer(self.client, 160)
        self.assertEqual(codes, [1, "object", 3])
        return payloads[0]

    def test_the_settings_are_sent_and_changed_only_by_a_whole_form_with_a_plain_folder(self):
        home = self.home.folder.name
        form = self.form()
        # LastID counts the sessions that have ended (the first log-on's among them).
        self.assertEqual(form[4:16], struct.pack("<III", 1, 10, 7), "Enabled, MaxSize 10, MaxDays 7")
        self.assertIn(form[17:].decode(), (home, os.path.realpath(home)), "an empty Path is the program folder")
        real = os.path.join(home, "real")
        os.mkdir(real)
        os.symlink(real, os.path.join(home, "link"))
        with open(os.path.join(home, "plain-file"), "w"):
            pass
        refused = {"relative": "history", "climbing": real + "/../real", "a link": os.path.join(home, "link"),
                   "below a link": os.path.join(home, "link", "."), "missing": os.path.join(home, "none"),
                   "a file": os.path.join(home, "plain-file"), "empty": ""}
        # The first log-on's session has ended; its record reaches the table (and LastID) with the log
        # writer's next pass.
        self.assertTrue(wait_for(lambda: struct.unpack("<I", self.form()[:4])[0] >= 1), self.form())
        before = self.form()
        for name, path in refused.items():
            with self.subTest(name):
                self.assertEqual(self.answer(self.client, 161, objects=[settings_form(0, 1, 10, 30, path)])[0],
                                 [1, 4])
                self.assertEqual(self.form(), before)
        changed = settings_form(999, 0, 3, 30, real)
        for broken in (changed[:10], changed[:-1], changed + b"\0"):
            with self.subTest(broken=len(broken)):
                self.assertEqual(self.answer(self.client, 161, objects=[broken])[0], [1, 4])
                self.assertEqual(self.form(), before)
        self.assertEqual(self.answer(self.client, 161, objects=[changed])[0], [1, 3])
        # The LastID of the form is the client's stale copy: it is dropped.
        self.assertEqual(self.form(), before[:4] + changed[4:])
        exported = self.export(HISTORY_KEY)
        self.assertIn('"MaxDays"=dword:0000001e', exported)
        self.assertIn('"Enabled"=dword:00000000', exported)
        self.assertIn(real, exported)

    def test_a_user_without_a_right_that_changes_the_configuration_is_refused(self):
        rc, lines, err = self.remote(["160", "161"], user="bob", password="bob-Pass")
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "2", "2"]), err)


def audit_guest(home):
    """Guest, the user of the proxy's sessions, with every audit line switched on."""
    for name, kind, value in (("Type", "sz", "User"), ("Name", "sz", "Guest"), ("AuditUser", "dword", "1"),
                              ("AuditOptions", "dword", "511")):
        home.reg("set", USERS + r"\Guest", name, kind, value)


class AuditTest(HistoryTest):
    """Guest, the user of the proxy's sessions, with every audit line switched on."""

    def configure(self):
        super().configure()
        audit_guest(self.home)

    def audit_text(self):
        path = os.path.join(self.home.folder.name, "Audit", "Guest." + time.strftime("%d%b%y") + ".log")
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as audit:
            return audit.read()

    def wait_for_audit(self, text):
        deadline = time.monotonic() + 60
        while text not in self.audit_text() and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertIn(text, self.audit_text())

    def test_the_sessions_of_an_audited_user_leave_their_lines_before_and_after_a_reload(self):
        self.get("/audited.html")
        self.wait_for_audit("/audited.html")
        client = self.peer()
        self.assertEqual(client.read_message()[0], 5)
        self.assertEqual(self.answer(client, 13)[0], [1, 3])
        # While an administrator is logged on from this address, the machine's sessions are theirs.
        client.close()
        deadline = time.monotonic() + 60
        while "/reloaded.html" not in self.audit_text() and time.monotonic() < deadline:
            self.get("/reloaded.html")
            time.sleep(0.5)
        self.wait_for_audit("/reloaded.html")
        self.assertIn("/audited.html", self.audit_text())


COUNTERS = ("ClientSendTraffic", "ClientRecvTraffic", "NonClientSendTraffic", "NonClientRecvTraffic", "TimeOnLine")
MIB, DAY = 1048576, 86400


class MaintenanceTest(HistoryTest, SchedulerTest):
    """The scheduler's account resets (10, 11), audit roll-over (8) and history purge (15), forced through
    kelvane-remote (request 152)."""

    def configure(self):
        super().configure()
        audit_guest(self.home)
        # alice: 3 MiB from the client at 0.50 and half an hour at 2.00 an hour take 10.00 down to 7.50;
        # dave: 1 MiB to servers at 2.50 takes 1.00 to -1.50. Both closing balances were last read
        # before those charges.
        self.set_user("alice", {"ClientRecvTraffic": 3 * MIB, "TimeOnLine": 1800},
                      {"ClientRecvTrafficRate": 5000, "TimeRate": 20000, "OpeningBalance": 100000,
                       "ClosingBalance": 100000})
        self.set_user("dave", {"NonClientSendTraffic": MIB, "ClientSendTraffic": 7},
                      {"NonClientSendTrafficRate": 25000, "OpeningBalance": 10000, "ClosingBalance": 10000})
        self.add_event(1, "reset no user", [(10, "nobody", 0), (10, "Administrators", 0), (10, "ALICE", 0)])
        self.add_event(2, "reset alice", [(10, "alice", 0)])
        self.add_event(3, "reset all", [(11, "", 0)])
        self.add_event(4, "audit roll-over", [(8, "", 0)])
        self.add_event(5, "purge history", [(15, "", 0)])
        # A table from an earlier run: three rows older than MaxDays 2, a younger one, an old one again.
        self.home.reg("set", HISTORY_KEY, "MaxDays", "dword", "2")
        now = int(time.time())
        self.starts = [now - 3 * DAY] * 3 + [now - DAY, now - 3 * DAY]
        write_table(os.path.join(self.home.folder.name, "history.dbf"), HISTORY_FIELDS,
                    [(number, "pc", "", "alice", "127.0.0.1", "app", 5, f"row {number}", start, 1, 2, 3)
                     for number, start in enumerate(self.starts, 1)])

    def set_user(self, user, counters, amounts):
        key = USERS + "\\" + user
        for name, value in (("Type", "User"), ("Name", user)):
            self.home.reg("set", key, name, "sz", value)
        for name in COUNTERS:
            self.home.reg("set", key, name, "dword", str(counters.get(name, 0)))
        for name, count in amounts.items():
            self.home.reg("set", key, name + "Hi", "dword", str((count >> 32) & 0xFFFFFFFF))
            self.home.reg("set", key, name + "Lo", "dword", str(count & 0xFFFFFFFF))

    def account(self, user):
        """The registry's counters of `user` and its opening and closing balances as counts."""
        key = USERS + "\\" + user

        def dword(name):
            return int(self.home.reg("get", key, name).strip())

        def amount(name):
            count = dword(name + "Hi") << 32 | dword(name + "Lo")
            return count - (1 << 64) if count >= 1 << 63 else count
        return [dword(name) for name in COUNTERS], amount("OpeningBalance"), amount("ClosingBalance")

    def force(self, event_id):
        rc, lines, err = self.remote([f"152\t{event_id}"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "3"]), err)

    def test_a_reset_zeroes_the_counters_and_carries_the_balance_as_of_now(self):
        alice, dave = self.account("alice"), self.account("dave")
        self.force(1)
        self.assertEqual((self.account("alice"), self.account("dave")), (alice, dave), "a name that is no user")
        self.force(2)
        self.assertEqual(self.account("alice"), ([0] * 5, 75000, 75000))
        self.assertEqual(self.account("dave"), dave, "only alice")
        self.force(3)
        self.assertEqual(self.account("dave"), ([0] * 5, -15000, -15000), "a negative balance is kept")
        self.assertEqual(self.account("alice"), ([0] * 5, 75000, 75000))
        # Lines keep their order: once the last event's line is in, so are the earlier ones.
        self.assertTrue(wait_for(lambda: "\tEvent forced: reset all\r\n" in self.scheduler_log()),
                        self.scheduler_log())
        log = self.scheduler_log()
        for description in ("reset no user", "reset alice", "reset all"):
            self.assertEqual(log.count(f"\tEvent forced: {description}\r\n"), 1, log)

    def audit_of(self, folder):
        path = os.path.join(self.home.folder.name, folder, "Guest." + time.strftime("%d%b%y") + ".log")
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as audit:
            return audit.read()

    def get_until_audited(self, path, folder):
        """Gets `path` until Guest's audit file in `folder` holds it: while an administrator's log-on from
        this address lasts, the machine's sessions are theirs."""
        deadline = time.monotonic() + 60
        while path not in self.audit_of(folder) and time.monotonic() < deadline:
            self.get(path)
            time.sleep(0.5)
        self.assertIn(path, self.audit_of(folder))

    def test_an_audit_roll_over_sends_later_lines_to_the_file_the_settings_now_name(self):
        self.get_until_audited("/before.html", "Audit")
        self.home.reg("set", SOFTWARE + r"\Settings", "AuditDirectory", "sz",
                      os.path.join(self.home.folder.name, "Audit2"))
        self.get_until_audited("/between.html", "Audit")
        self.force(4)
        self.get_until_audited("/after.html", "Audit2")
        self.assertNotIn("/after.html", self.audit_of("Audit"))
        self.assertNotIn("/between.html", self.audit_of("Audit2"))

    def test_a_history_purge_removes_the_rows_older_than_max_days_from_the_front(self):
        rows = read_table(self.table)["records"]
        self.assertEqual([row[0] for row in rows[:5]], [1, 2, 3, 4, 5])
        self.force(5)
        table = read_table(self.table)
        rows = table["records"]
        self.assertEqual(table["dbview_records"], len(rows))
        self.assertEqual([(row[0], row[8]) for row in rows[:2]], [(4, self.starts[3]), (5, self.starts[4])],
                         "the old row behind a younger one stays")
        self.assertEqual([row[0] for row in rows], sorted(row[0] for row in rows))
        self.assertFalse({1, 2, 3} & {row[0] for row in rows})


if __name__ == "__main__":
    unittest.main(verbosity=2)
