#!/usr/bin/env python3
"""kelvane-reg through its command line, on a throw-away registry file."""

import os
import subprocess
import sys
import tempfile
import unittest

REG = sys.argv.pop(1) if len(sys.argv) > 1 else "kelvane-reg"
SETTINGS = r"HKEY_LOCAL_MACHINE\SOFTWARE\Varn Software\Kelvane\Settings"


class KelvaneRegTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.env = dict(os.environ, KELVANE_REGISTRY=os.path.join(self.folder.name, "registry.db"))

    def tearDown(self):
        self.folder.cleanup()

    def run_reg(self, *args, stdin=None, ok=True):
        result = subprocess.run([REG, *args], input=stdin, capture_output=True, text=True, env=self.env,
                                timeout=30)
        if ok:
            self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def fail_reg(self, *args, stdin=None):
        result = self.run_reg(*args, stdin=stdin, ok=False)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith("kelvane-reg: "), result.stderr)
        self.assertEqual(result.stdout, "")
        return result.stderr

    def test_set_get_every_type(self):
        cases = [
            ("Port", "dword", ["808"], "808"),
            ("Mask", "dword", ["0xffffffff"], "4294967295"),
            ("Name", "sz", ['a "quoted" \\ text'], 'a "quoted" \\ text'),
            ("Blob", "binary", ["01,02,FF"], "01,02,ff"),
            ("List", "multi_sz", ["one", "two words"], "one\ntwo words"),
            ("@", "sz", ["unnamed"], "unnamed"),
        ]
        for name, kind, data, shown in cases:
            with self.subTest(name=name):
                self.run_reg("set", r"HKLM\SOFTWARE\Varn Software\Kelvane\Settings", name, kind, *data)
                self.assertEqual(self.run_reg("get", SETTINGS, name).stdout, shown + "\n")
        listing = self.run_reg("list", SETTINGS).stdout
        self.assertIn("    Port    REG_DWORD    dword:00000328\n", listing)
        self.assertIn("    @    REG_SZ    \"unnamed\"\n", listing)

    def test_export_import_round_trip(self):
        self.run_reg("set", SETTINGS, "Text", "sz", 'back\\slash "q"')
        self.run_reg("set", SETTINGS, "Number", "dword", "30")
        self.run_reg("set", SETTINGS, "Data", "binary", "")
        self.run_reg("set", SETTINGS, "List", "multi_sz", "a", "b")
        self.run_reg("set", SETTINGS + r"\Empty\Deeper", "Mixed", "sz", "Case")
        self.run_reg("set", r"HKCU\SOFTWARE\Varn Software\Settings", "Language", "sz", "DEU")
        exported = self.run_reg("export").stdout
        self.assertTrue(exported.startswith("REGEDIT4\n\n"))
        self.assertIn('"Text"="back\\\\slash \\"q\\""\n', exported)
        self.assertIn('"Number"=dword:0000001e\n', exported)
        self.assertIn('"Data"=hex:\n', exported)
        self.assertIn('"List"=hex(7):61,00,62,00,00\n', exported)

        other = dict(self.env, KELVANE_REGISTRY=os.path.join(self.folder.name, "copy.db"))
        subprocess.run([REG, "import", "-"], input=exported, env=other, check=True, capture_output=True, text=True)
        again = subprocess.run([REG, "export"], env=other, check=True, capture_output=True, text=True).stdout
        self.assertEqual(again, exported)

    def test_import_deletes_keys_and_values_and_accepts_continuations(self):
        self.run_reg("set", SETTINGS, "Gone", "dword", "1")
        self.run_reg("set", SETTINGS, "Kept", "dword", "2")
        self.run_reg("set", SETTINGS + r"\Old\Child", "x", "dword", "3")
        text = (
            "REGEDIT4\n\n"
            "; a comment\n"
            f"[{SETTINGS}]\n"
            '"Gone"=-\n'
            '"Long"=hex:01,02,\\\n'
            "  03,04\n"
            '"Odd"=hex(2):41,00\n'
            f"[-{SETTINGS}\\Old]\n"
            f"[-{SETTINGS}\\NeverThere]\n"
        )
        path = os.path.join(self.folder.name, "in.reg")
        with open(path, "w") as file:
            file.write(text)
        self.run_reg("import", path)
        listing = self.run_reg("list", SETTINGS).stdout
        self.assertNotIn("Gone", listing)
        self.assertIn("Kept", listing)
        self.assertIn("    Long    REG_BINARY    hex:01,02,03,04\n", listing)
        self.assertIn("    Odd    REG_EXPAND_SZ    hex(2):41,00\n", listing)
        self.assertNotIn("Old", listing)

    def test_errors_change_nothing(self):
        self.run_reg("set", SETTINGS, "Port", "dword", "80")
        before = self.run_reg("export").stdout
        cases = [
            (["get", r"HKLM\Nowhere", "x"], "no such key"),
            (["get", SETTINGS, "Missing"], "no such value"),
            (["set", SETTINGS, "Port", "qword", "1"], "unknown type"),
            (["set", SETTINGS, "Port", "dword", "4294967296"], "not a 32-bit number"),
            (["set", SETTINGS, "Port", "dword", "12x"], "not a 32-bit number"),
            (["set", SETTINGS, "Port", "binary", "1,2"], "not hex bytes"),
            (["list", r"HKEY_USERS\x"], "must begin with"),
            (["delete", r"HKLM\Nowhere"], "no such key"),
            (["delete", SETTINGS, "Missing"], "no such value"),
            (["frobnicate"], "unknown command"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertIn(message, self.fail_reg(*args))
        self.assertEqual(self.run_reg("export").stdout, before)

    def test_malformed_import_names_its_line_and_rolls_back(self):
        self.run_reg("set", SETTINGS, "Port", "dword", "80")
        before = self.run_reg("export").stdout
        cases = [
            ("REGEDIT4\n\n[HKLM\\A]\n\"x\"=dword:1\n\"y\"=dword:nothex\n", "line 5"),
            ("REGEDIT4\n\"x\"=dword:1\n", "line 2"),
            ("Windows Registry Editor\n", "line 1"),
            (f"REGEDIT4\n[-{SETTINGS}]\n[HKLM\\B]\n\"a\"=\"unterminated\n", "line 4"),
            ("REGEDIT4\n[HKEY_NOWHERE\\x]\n", "line 2"),
            ("REGEDIT4\n[HKLM\\A]\n\"bad\\escape\"=\"\"\n", "line 3"),
        ]
        for text, line in cases:
            with self.subTest(text=text):
                self.assertIn(line, self.fail_reg("import", "-", stdin=text))
        self.assertEqual(self.run_reg("export").stdout, before)

    def test_damaged_store_is_named(self):
        with open(self.env["KELVANE_REGISTRY"], "wb") as file:
            file.write(b"not a database" * 500)
        message = self.fail_reg("list", SETTINGS)
        self.assertIn(self.env["KELVANE_REGISTRY"], message)
        with open(self.env["KELVANE_REGISTRY"], "rb") as file:
            self.assertEqual(file.read(), b"not a database" * 500)

    def test_help(self):
        result = self.run_reg("--help")
        for word in ("list KEY", "get KEY VALUE", "set KEY VALUE TYPE", "delete KEY", "export", "import"):
            self.assertIn(word, result.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
