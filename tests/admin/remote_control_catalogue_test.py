#!/usr/bin/env python3
"""The administration requests on the configuration, accounts, services, rights, locations and activity,
against the real engine on 127.0.0.1 with AutoSave on: kelvane-remote and Python peers of the link (an
administrator and bob, who holds ActivityMonitor only), kelvane-reg export for the registry, ss for the
listening sockets and curl downloads through the WWW proxy to a Python origin.
Usage: remote_control_catalogue_test.py OBJECTS ENGINE REG REMOTE [Test ...]"""

import http.server
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

OBJECTS = sys.argv.pop(1)
from remote_control_test import PASSWORD, SOFTWARE, USERS, RemoteControlTest  # noqa: E402
from engine_process import free_port  # noqa: E402
from link_peer import frame, message_payload  # noqa: E402

ORIGIN = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support", "http_origin.py")
WWW = "WWW Proxy server"
WWW_KEY = SOFTWARE + r"\Services" + "\\" + WWW
MONITOR_RIGHT = SOFTWARE + r"\SystemRights\ActivityMonitor"
CACHE_KEY = SOFTWARE + r"\Cache"


def rcp_object(*args):
    """The archive form that kelvane-rcp-objects makes."""
    result = subprocess.run([OBJECTS, *args], capture_output=True, text=True, timeout=30, check=True)
    return bytes.fromhex(result.stdout.strip())


def user_of(payload):
    """(name, password) of a user's archive form."""
    result = subprocess.run([OBJECTS, "user-of", payload.hex()], capture_output=True, text=True, timeout=30,
                            check=True)
    return tuple(result.stdout.rstrip("\n").split("\t"))


class CatalogueTest(RemoteControlTest):
    def configure(self):
        self.home.reg("set", SOFTWARE + r"\Settings", "AutoSaveChanges", "dword", "1")
        # bob may watch the activity and nothing else.
        for name, kind, value in (("RightType", "dword", "5"), ("Description", "sz", "monitor"),
                                  ("IncludeDefaultRights", "dword", "0")):
            self.home.reg("set", MONITOR_RIGHT, name, kind, value)
        for number, grantee in enumerate(("Administrators", "bob")):
            for name, kind, value in (("UserName", "sz", grantee), ("SpecifyUser", "dword", "1")):
                self.home.reg("set", MONITOR_RIGHT + rf"\Recipient{number}", name, kind, value)

    def setUp(self):
        super().setUp()
        self.first_log_on()

    def subscribed(self, user="Administrator", password=PASSWORD):
        client = self.peer(password=password, user=user)
        self.assertEqual(client.read_message()[0], 5)
        client.send_message(80)
        self.assertEqual(client.replies(), [1, 3])
        return client

    @staticmethod
    def answer(client, code, s1="", s2="", s3="", objects=()):
        """Sends a request with its object frames; the codes of the answer up to 2, 3 or 4, and the object
        payloads that came with it."""
        client.send_raw(frame(message_payload(code, s1, s2, s3)) + b"".join(frame(o) for o in objects))
        codes, payloads = [], []
        while True:
            message, payload = client.read_entry()
            if payload is None:
                return codes + [None], payloads
            if not codes and (message is None or message[0] not in (1, 2, 3, 4)):
                continue
            if message is None:
                codes.append("object")
                payloads.append(payload)
                continue
            codes.append(message[0])
            if message[0] in (2, 3, 4):
                return codes, payloads

    @staticmethod
    def passed_on(client, code, objects):
        """The `objects` payloads that follow the next message `code`, and the codes of the messages
        before it."""
        before = []
        while True:
            message = client.read_message()
            if message is None:
                raise AssertionError(f"the connection ended before {code}; saw {before}")
            if message[0] == code:
                return message, [client.read_frame() for _ in range(objects)], before
            before.append(message[0])

    def export(self, key):
        return self.home.reg("export", key)

    def object_file(self, data):
        handle, path = tempfile.mkstemp(dir=self.home.folder.name)
        with os.fdopen(handle, "wb") as out:
            out.write(data)
        return path


class AccountTest(CatalogueTest):
    def test_added_user_is_saved_and_passed_on_with_its_password_only_to_user_editors(self):
        editor = self.subscribed()
        monitor = self.subscribed("bob", "bob-Pass")
        dave = self.object_file(rcp_object("user", "dave", "dave-Pass"))
        rc, lines, err = self.remote([f"22\tdave\t\t\t{dave}", f"22\tdave\t\t\t{dave}", "23\tGuest",
                                      f"22\tmallory\t\t\t{dave}"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "3", "1", "4", "2", "1", "4"]), err)
        self.assertIn(r"\UserDatabase\dave]", self.export(USERS + r"\dave"))
        self.assertNotIn("mallory", self.export(USERS))
        message, (user,), _ = self.passed_on(editor, 22, 1)
        self.assertEqual((message[1], user_of(user)), ("dave", ("dave", "dave-Pass")))
        message, (user,), _ = self.passed_on(monitor, 22, 1)
        self.assertEqual((message[1], user_of(user)), ("dave", ("dave", "")))

    def test_modify_reads_its_frame_always_and_changes_only_on_a_whole_frame(self):
        client = self.peer()
        self.assertEqual(client.read_message()[0], 5)
        new_bob = rcp_object("user", "bob", "bob-New")
        self.assertEqual(self.answer(client, 24, "nobody", objects=[new_bob])[0], [1, 3])
        self.assertEqual(self.answer(client, 10)[0], [1, "object", 3], "the stream is in step")
        for broken in (new_bob[:len(new_bob) // 2], new_bob + b"\0", rcp_object("group", "bob")):
            with self.subTest(broken=broken.hex()[:20]):
                self.assertEqual(self.answer(client, 24, "bob", objects=[broken])[0], [1, 4])
                self.assertEqual(self.answer(client, 10)[0], [1, "object", 3])
        rc, lines, err = self.remote(["10"], user="bob", password="bob-Pass")
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "object", "3"]), "bob is unchanged: " + err)
        # A user named otherwise in the frame keeps the name it is known by.
        renamed = rcp_object("user", "robert", "bob-New")
        self.assertEqual(self.answer(client, 24, "bob", objects=[renamed])[0], [1, 3])
        rc, lines, err = self.remote(["10"], user="bob", password="bob-New")
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "object", "3"]), err)
        self.assertNotIn("robert", self.export(USERS))

    def test_groups_are_added_modified_and_deleted(self):
        watcher = self.subscribed("bob", "bob-Pass")
        team = self.object_file(rcp_object("group", "team"))
        user = self.object_file(rcp_object("user", "team", ""))
        rc, lines, err = self.remote([f"25\tteam\t\t\t{team}", f"25\tteam\t\t\t{team}", f"27\tnobody\t\t\t{team}",
                                      f"27\tteam\t\t\t{user}", f"27\tteam\t\t\t{team}", "10"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "3", "1", "4", "1", "3", "1", "4", "1", "3",
                                                       "1", "object", "3"]), err)
        self.assertIn(r"\UserDatabase\team]", self.export(USERS))
        for code in (25, 27):
            message, (group,), _ = self.passed_on(watcher, code, 1)
            self.assertEqual((message[1], group), ("team", rcp_object("group", "team")))
        rc, lines, err = self.remote(["26\tteam", "26\tteam"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "3", "1", "3"]), err)
        self.assertNotIn(r"\UserDatabase\team]", self.export(USERS))
        message, _, _ = self.passed_on(watcher, 26, 0)
        self.assertEqual(message[1], "team")

    def test_upload_without_the_built_in_accounts_keeps_them(self):
        accounts = self.object_file(rcp_object("accounts", "bob", "erin"))
        rc, lines, err = self.remote([f"21\t\t\t\t{accounts}", "20"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "3", "1", "object", "3"]), err)
        saved = self.export(USERS)
        for name in ("Administrator", "Guest", "Administrators", "Users", "bob", "erin"):
            self.assertIn(f"\\UserDatabase\\{name}]", saved)
        self.assertNotIn("\\UserDatabase\\carol]", saved, "the upload is the database")


class ConfigurationTest(CatalogueTest):
    def test_reloading_twice_leaves_one_recipient_per_default_right(self):
        rc, lines, err = self.remote(["13", "13", "12"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5"] + ["1", "3"] * 3), err)
        saved = self.export(SOFTWARE + r"\DefaultRights")
        for right in ("Access", "StartStop", "Edit"):
            with self.subTest(right=right):
                self.assertEqual(len(re.findall(rf"\\DefaultRights\\{right}\\Recipient\d+\]", saved)), 1)
        rc, lines, err = self.remote(["10"], user="bob", password="bob-Pass")
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "object", "3"]), "the accounts are still there")

    def test_each_request_is_judged_by_its_right(self):
        # bob holds ActivityMonitor only; the built-in accounts cannot be deleted by anyone.
        refused = ["13", "20", "21", "22\tx", "24\tbob", "30", "31", "32\tx", "33\tRemote Control Service", "40",
                   "41", "42", "50", "51"]
        rc, lines, err = self.remote(refused, user="bob", password="bob-Pass")
        self.assertEqual((rc, self.codes(lines)), (0, ["5"] + ["2"] * len(refused)), err)
        rc, lines, err = self.remote(["23\tAdministrator", "26\tAdministrators", "26\tUsers",
                                      "33\tRemote Control Service", "34\tnothing", "35\tnothing\t1"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5"] + ["2"] * 6), err)

    def test_rights_41_passes_nothing_and_42_passes_all_twelve_in_order(self):
        monitor = self.subscribed("bob", "bob-Pass")
        client = self.peer()
        self.assertEqual(client.read_message()[0], 5)
        codes, rights = self.answer(client, 40)
        self.assertEqual(codes, [1] + ["object"] * 12 + [3])
        self.assertEqual(self.answer(client, 41, objects=rights)[0], [1, 3])
        self.assertEqual(self.answer(client, 41, objects=rights[:11] + [rights[11][:3]])[0], [1, 4])
        self.assertEqual(self.answer(client, 42, objects=rights)[0], [1, 3])
        _, passed, before = self.passed_on(monitor, 42, 12)
        self.assertNotIn(41, before)
        # The rights as they stand now (a right takes its description from the engine's texts).
        self.assertEqual(self.answer(client, 40), ([1] + ["object"] * 12 + [3], passed))

    def test_modify_assumptions_rewrites_their_key(self):
        monitor = self.subscribed("bob", "bob-Pass")
        client = self.peer()
        self.assertEqual(client.read_message()[0], 5)
        objects = [rcp_object("locations"), rcp_object("assumptions", "pc1=bob", "pc2=nobody", "bad\\pc=bob")]
        self.assertEqual(self.answer(client, 51, objects=objects)[0], [1, 3])
        saved = self.export(SOFTWARE + r"\DHCP\Assumptions")
        self.assertIn('"pc1"="bob"', saved)
        self.assertNotIn("pc2", saved, "an assumption must name a user")
        self.assertNotIn("bad", saved, "a name that is no value name is dropped")
        _, (locations, assumptions), _ = self.passed_on(monitor, 51, 2)
        self.assertEqual(locations, objects[0])
        self.assertEqual(assumptions, rcp_object("assumptions", "pc1=bob"))
        codes, sent = self.answer(client, 50)
        self.assertEqual((codes, sent), ([1, "object", "object", 3], [locations, assumptions]))


class WWWProxyTest(CatalogueTest):
    """With a WWW proxy on 127.0.0.1."""

    def configure(self):
        super().configure()
        self.www_port = free_port()
        for name, kind, value in (("ServiceType", "sz", "CWWWService"), ("Name", "sz", WWW),
                                  ("PortNumber", "dword", str(self.www_port)), ("Enabled", "dword", "1"),
                                  ("BindingOption", "dword", "1"), ("SpecificBinding", "sz", "127.0.0.1"),
                                  ("LogOptions", "dword", "255")):
            self.home.reg("set", WWW_KEY, name, kind, value)

    def www_listening(self):
        result = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True, timeout=30)
        return any(line.split()[3] == f"127.0.0.1:{self.www_port}" for line in result.stdout.splitlines())

    def service_log(self):
        for folder, _, names in os.walk(self.home.folder.name):
            for name in names:
                if name.startswith(WWW + ".") and name.endswith(".log"):
                    with open(os.path.join(folder, name), errors="replace") as log:
                        return log.read()
        return ""

    def download(self):
        """A curl download through the proxy that goes on until it is cut."""
        origin = subprocess.Popen([sys.executable, ORIGIN], stdout=subprocess.PIPE, text=True)
        self.addCleanup(origin.wait)
        self.addCleanup(origin.kill)
        port = origin.stdout.readline().strip()
        target = os.path.join(self.home.folder.name, "download")
        errors = tempfile.TemporaryFile()
        self.addCleanup(errors.close)
        curl = subprocess.Popen(["curl", "-sS", "--max-time", "120", "-x", f"http://127.0.0.1:{self.www_port}",
                                 f"http://127.0.0.1:{port}/stream", "-o", target],
                                stdout=subprocess.DEVNULL, stderr=errors)
        self.addCleanup(curl.wait)
        self.addCleanup(curl.kill)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and (not os.path.exists(target) or os.path.getsize(target) == 0):
            time.sleep(0.05)
        if not os.path.exists(target) or os.path.getsize(target) == 0:
            errors.seek(0)
            self.fail(f"the download runs: curl {curl.poll()} {errors.read()!r}; listening "
                      f"{self.www_listening()}; service log {self.service_log()!r}")
        return curl


class ServiceTest(WWWProxyTest):
    def test_a_class_that_is_no_service_is_refused(self):
        client = self.peer()
        self.assertEqual(client.read_message()[0], 5)
        self.assertEqual(self.answer(client, 32, "x", objects=[rcp_object("tagged-user", "x")])[0], [1, 4])
        self.assertEqual(self.answer(client, 10)[0], [1, "object", 3])

    def test_deleting_the_www_proxy_ends_its_download_and_its_listening(self):
        self.assertTrue(self.www_listening())
        curl = self.download()
        watcher = self.subscribed("bob", "bob-Pass")
        self.assertIsNone(curl.poll())
        rc, lines, err = self.remote([f"33\t{WWW}", f"33\t{WWW}"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "3", "2"]), err)
        curl.wait(timeout=60)  # the stream goes on until the client goes: its end is the cut
        self.assertFalse(self.www_listening())
        self.assertNotIn(WWW, self.export(SOFTWARE + r"\Services"))
        message, _, _ = self.passed_on(watcher, 33, 0)
        self.assertEqual(message[1], WWW)

    def service_form(self, watcher, client):
        """The WWW proxy's own archive form, as event 35 carries it."""
        self.assertEqual(self.answer(client, 35, WWW, "1")[0], [1, 3])
        _, (service,), _ = self.passed_on(watcher, 35, 1)
        return service

    @staticmethod
    def renamed(service, name):
        old = bytes([len(WWW)]) + WWW.encode()
        return service.replace(old, bytes([len(name)]) + name.encode(), 1)

    def test_modify_renames_under_the_new_key_and_refuses_a_name_taken_or_invalid(self):
        watcher = self.subscribed("bob", "bob-Pass")
        client = self.peer()
        self.assertEqual(client.read_message()[0], 5)
        service = self.service_form(watcher, client)
        for broken in (service[:len(service) // 2], service + b"\0", self.renamed(service, "a\\b"),
                       self.renamed(service, "Remote Control Service")):
            with self.subTest(broken=broken.hex()[:20]):
                self.assertEqual(self.answer(client, 34, WWW, objects=[broken])[0], [1, 4])
        self.assertEqual(self.answer(client, 34, WWW, objects=[service])[0], [1, 3])
        message, (passed,), _ = self.passed_on(watcher, 34, 1)
        self.assertEqual((message[1:3], passed), ((WWW, WWW), service))
        web = self.renamed(service, "Web")
        self.assertEqual(self.answer(client, 34, WWW, objects=[web])[0], [1, 3])
        message, (passed,), _ = self.passed_on(watcher, 34, 1)
        self.assertEqual((message[1:3], passed), ((WWW, "Web"), web))
        saved = self.export(SOFTWARE + r"\Services")
        self.assertIn("\\Services\\Web]", saved)
        self.assertNotIn(WWW, saved, "the old key goes")
        self.assertTrue(self.www_listening())
        self.assertEqual(self.answer(client, 35, "Web", "0")[0], [1, 3])
        self.assertFalse(self.www_listening())

    def test_add_service_refuses_a_name_taken_and_passes_the_new_one_on_with_its_class(self):
        watcher = self.subscribed("bob", "bob-Pass")
        client = self.peer()
        self.assertEqual(client.read_message()[0], 5)
        service = self.service_form(watcher, client)
        tagged = rcp_object("tagged", "CWWWService", self.renamed(service, "Web").hex())
        self.assertEqual(self.answer(client, 32, "Other", objects=[tagged])[0], [1, 4])
        self.assertEqual(self.answer(client, 32, WWW, objects=[rcp_object("tagged", "CWWWService", service.hex())])[0],
                         [1, 4])
        self.assertEqual(self.answer(client, 32, "Web", objects=[tagged])[0], [1, 3])
        message, (passed,), _ = self.passed_on(watcher, 32, 1)
        tag = tagged[:tagged.index(b"CWWWService") + len("CWWWService")]
        self.assertEqual((message[1], passed[:len(tag)]), ("Web", tag), "the service with its class tag")
        self.assertIn("\\Services\\Web]", self.export(SOFTWARE + r"\Services"))

    def test_reload_replaces_the_running_proxy_after_shutting_it_down(self):
        rc, lines, err = self.remote(["13"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "3"]), err)
        self.assertTrue(self.www_listening(), "the loaded service runs")
        rc, lines, err = self.remote([f"35\t{WWW}\t0"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "3"]), err)
        self.assertFalse(self.www_listening(), "no service left behind listening")
        rc, lines, err = self.remote([f"35\t{WWW}\t1"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "3"]), err)
        self.assertTrue(self.www_listening())

    def test_upload_shuts_down_what_it_removes_and_keeps_the_engines_own_services(self):
        curl = self.download()
        services = self.object_file(rcp_object("services"))
        rc, lines, err = self.remote([f"31\t\t\t\t{services}", "30"])
        self.assertEqual((rc, self.codes(lines)), (0, ["5", "1", "3", "1", "object", "object", "3"]), err)
        curl.wait(timeout=60)  # the stream goes on until the client goes: its end is the cut
        self.assertFalse(self.www_listening())
        saved = self.export(SOFTWARE + r"\Services")
        self.assertNotIn(WWW, saved)
        self.assertIn("\\Services\\Remote Control Service]", saved)
        self.assertEqual(self.listening(), [f"127.0.0.1:{self.port}"], "the remote control goes on")

    def test_stop_then_start(self):
        watcher = self.subscribed("bob", "bob-Pass")
        client = self.peer()
        self.assertEqual(client.read_message()[0], 5)
        for choice, listening, state in (("0", False, "0"), ("x", False, None), ("1", True, "1"), ("1", True, "1")):
            with self.subTest(choice=choice):
                self.assertEqual(self.answer(client, 35, WWW, choice)[0], [1, 3])
                self.assertEqual(self.www_listening(), listening)
                if state is not None:
                    message, (service,), _ = self.passed_on(watcher, 35, 1)
                    self.assertEqual(message[1:3], (WWW, state))
                    self.assertTrue(service)


class CountingOrigin(http.server.BaseHTTPRequestHandler):
    """A cacheable page; counts the requests it answers on the server object."""
    protocol_version = "HTTP/1.0"
    BODY = b"cached page " * 100

    def do_GET(self):
        self.server.seen.append(self.path)
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Last-Modified", "Tue, 03 Mar 2026 10:20:30 GMT")
        self.send_header("Content-Length", str(len(self.BODY)))
        self.end_headers()
        self.wfile.write(self.BODY)

    def log_message(self, *args):
        pass


def with_setting(form, position, value):
    """The cache's administration form with the DWORD setting at archive `position` (1 to 7) changed."""
    at = 1 + form[0] + (position - 1) * 4
    return form[:at] + struct.pack("<I", value) + form[at + 4:]


def with_totals(form, total, weighted):
    at = 1 + form[0] + 7 * 4
    return form[:at] + struct.pack("<dd", total, weighted) + form[at + 16:]


def totals_of(form):
    return struct.unpack_from("<dd", form, 1 + form[0] + 7 * 4)


CACHE_OPTIONS, LIMIT_CACHE_SIZE, MAX_SIZE = 1, 2, 4


class OriginTest(WWWProxyTest):
    """With a Python origin on 127.0.0.1 that counts the requests it answers."""

    def setUp(self):
        super().setUp()
        self.origin = http.server.ThreadingHTTPServer(("127.0.0.1", 0), CountingOrigin)
        self.origin.seen = []
        threading.Thread(target=self.origin.serve_forever, daemon=True).start()
        self.addCleanup(self.origin.server_close)
        self.addCleanup(self.origin.shutdown)

    def url(self, path):
        return f"http://127.0.0.1:{self.origin.server_address[1]}{path}"

    def get(self, path):
        result = subprocess.run(["curl", "-sS", "--max-time", "20", "-x", f"http://127.0.0.1:{self.www_port}",
                                 "-o", "-", self.url(path)], capture_output=True, timeout=30)
        self.assertEqual(result.stdout, CountingOrigin.BODY, result.stderr)


class CacheTest(OriginTest):
    """The WWW proxy storing and serving copies in a cache of the test's own."""

    def configure(self):
        super().configure()
        self.cache_folder = os.path.join(self.home.folder.name, "cache")
        self.home.reg("set", CACHE_KEY, "CacheDirectory", "sz", self.cache_folder)
        for name, value in (("CacheOptions", "3"), ("LimitCacheSize", "0")):
            self.home.reg("set", CACHE_KEY, name, "dword", value)

    def setUp(self):
        super().setUp()
        self.client = self.peer()
        self.assertEqual(self.client.read_message()[0], 5)

    def origin_count(self, path):
        return self.origin.seen.count(path)

    def cache_form(self):
        codes, (form,) = self.answer(self.client, 130)
        self.assertEqual(codes, [1, "object", 3])
        return form

    def wait_for(self, condition, what):
        deadline = time.monotonic() + 30
        while not condition() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(condition(), what)

    def test_update_applies_only_a_whole_form_saves_it_and_passes_it_on(self):
        watcher = self.subscribed("bob", "bob-Pass")
        form = self.cache_form()
        changed = with_setting(form, MAX_SIZE, 77)
        for broken in (changed[:len(changed) // 2], changed[:-1], changed + b"\0"):
            with self.subTest(broken=len(broken)):
                self.assertEqual(self.answer(self.client, 131, objects=[broken])[0], [1, 4])
                self.assertEqual(self.cache_form(), form, "nothing changed")
        self.assertNotIn('"MaxSize"=dword:0000004d', self.export(CACHE_KEY))
        # The totals are the cache's own, whatever the client sends back.
        self.assertEqual(self.answer(self.client, 131, objects=[with_totals(changed, 1e12, 1e12)])[0], [1, 3])
        self.assertEqual(self.cache_form(), changed)
        self.assertIn('"MaxSize"=dword:0000004d', self.export(CACHE_KEY))
        _, (passed,), _ = self.passed_on(watcher, 131, 1)
        self.assertEqual(passed, changed, "the broken updates passed nothing on")

    def test_removing_an_entry_sends_the_next_get_to_the_origin(self):
        self.get("/page.html")
        self.wait_for(lambda: totals_of(self.cache_form())[0] > 0, "the page is stored")
        self.get("/page.html")
        self.assertEqual(self.origin_count("/page.html"), 1, "the second came from the cache")
        self.assertEqual(self.answer(self.client, 133, self.url("/other.html"))[0], [1, 3])
        self.get("/page.html")
        self.assertEqual(self.origin_count("/page.html"), 1)
        self.assertEqual(self.answer(self.client, 133, self.url("/page.html"))[0], [1, 3])
        self.get("/page.html")
        self.assertEqual(self.origin_count("/page.html"), 2)

    def test_purge_over_the_limit_stops_storing_and_raises_event_131_with_the_cache(self):
        watcher = self.subscribed("bob", "bob-Pass")
        self.get("/page.html")
        # The entry is added once the session has seen the body's end, which may come after curl's.
        self.wait_for(lambda: totals_of(self.cache_form())[0] > 0, "the page is stored")
        limited = with_setting(with_setting(self.cache_form(), LIMIT_CACHE_SIZE, 1), MAX_SIZE, 0)
        self.assertEqual(self.answer(self.client, 131, objects=[limited])[0], [1, 3])
        self.assertEqual(self.answer(self.client, 132)[0], [1, 3])
        # The empty PurgeFilter removes nothing, so the cache stays over its limit of 0 MB.
        _, (passed,), _ = self.passed_on(watcher, 131, 1)  # the update
        _, (passed,), _ = self.passed_on(watcher, 131, 1)  # the event
        self.assertEqual(passed, with_setting(limited, CACHE_OPTIONS, 2), "storing stops, serving goes on")
        self.assertGreater(totals_of(passed)[0], 0)

    def test_rebuild_drops_an_entry_whose_body_file_is_gone(self):
        self.get("/page.html")
        index = os.path.join(self.cache_folder, "cache.idx")
        self.wait_for(lambda: os.path.exists(index) and os.path.getsize(index) > 0, "the page is stored")
        for name in os.listdir(self.cache_folder):
            if name.endswith(".kvc"):
                os.remove(os.path.join(self.cache_folder, name))
        self.assertEqual(self.answer(self.client, 134)[0], [1, 3])
        self.wait_for(lambda: os.path.getsize(index) == 0, "the index is rewritten without the entry")
        self.assertEqual(totals_of(self.cache_form())[0], 0)
        self.get("/page.html")
        self.assertEqual(self.origin_count("/page.html"), 2)

    def test_the_cache_requests_need_cache_management(self):
        refused = ["130", "131", "132", "133\tx", "134"]
        rc, lines, err = self.remote(refused, user="bob", password="bob-Pass")
        self.assertEqual((rc, self.codes(lines)), (0, ["5"] + ["2"] * len(refused)), err)


class ActivityTest(WWWProxyTest):
    def test_activity_gives_machines_and_sessions_with_their_objects(self):
        rc, lines, err = self.remote(["70"], listen=2)
        self.assertEqual(rc, 0, err)
        codes = self.codes(lines)
        self.assertEqual(codes[:3], ["5", "1", "3"], err)
        self.assertEqual(codes[3:5], ["71", "object"])
        self.assertEqual(lines[3].split("\t")[1:3], ["127.0.0.1", "Administrator"])
        sessions = [at for at, code in enumerate(codes) if code == "74"]
        self.assertTrue(sessions, codes)
        self.assertTrue(all(codes[at + 1] == "object" for at in sessions))

    def test_ending_a_session_ends_its_curl_download(self):
        curl = self.download()
        client = self.peer()
        self.assertEqual(client.read_message()[0], 5)
        # The activity is queued and sent after reply 3; request 10 marks its end.
        client.send_raw(frame(message_payload(70)) + frame(message_payload(10)))
        sessions, done = [], 0
        while done < 2:
            message = client.read_message()
            done += message[0] == 3
            if message[0] == 74:
                sessions.append(message)
        www = [m[2] for m in sessions if not m[3].startswith("Kelvane")]
        self.assertEqual(len(www), 1, sessions)
        self.assertEqual(self.answer(client, 76, "127.0.0.1", www[0] + "x")[0], [1, 3])
        self.assertIsNone(curl.poll(), "a text that is no id ends nothing")
        self.assertEqual(self.answer(client, 76, "127.0.0.1", www[0])[0], [1, 3])
        curl.wait(timeout=60)  # the stream goes on until the client goes: its end is the cut
        ended = f"{int(www[0]):010d}\tTerminated exit code 2"
        deadline = time.monotonic() + 30
        while ended not in self.service_log() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIn(ended, self.service_log())


if __name__ == "__main__":
    unittest.main(verbosity=2)
