#!/usr/bin/env python3
"""Prints, one line each as "<class> <hex>", the archive forms of the DHCP configuration that
dhcp_database.reg holds: written from the archive's rules, not from the program, so that the forms
test pins the bytes.

  option       the global option 6 alone
  container    the global options
  range        scope 1's inclusion range
  reservation  the reservation of 192.168.0.50
  scope        scope 1 alone (its exclusions start the class index sequence afresh)
  database     the whole database as loaded from the registry file (AutoOptions missing: 0)
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from archive_form import Archive, byte, count, dword, text, word  # noqa: E402


def option(code, data):
    # Each data byte travels as a 16-bit word whose low byte is the byte.
    return byte(code) + byte(len(data)) + b"".join(word(b) for b in data)


def container(options):
    out = dword(len(options))
    for code in sorted(options):
        out += byte(code) + option(code, options[code])
    return out


def ip_range(start, end):
    return dword(start) + dword(end)


def range_list(ar, ranges):
    return count(len(ranges)) + b"".join(ar.tag("CIPRange") + ip_range(*r) for r in ranges)


def scope(ar, s):
    return (dword(s["id"]) + dword(s["mask"]) + text(s["description"]) + text(s["interface"]) +
            dword(s["lease"]) + dword(s["enabled"]) + container(s["options"]) + ip_range(*s["inclusion"]) +
            range_list(ar, s["exclusions"]))


def reservation(r):
    return (text(r["address"]) + text(r["match"]) + dword(r["match_on"]) + dword(r["scope"]) +
            container(r["options"]))


def map_form(entries):
    # The count is a plain 32-bit number; per entry the key, the class name, the element's own form.
    out = dword(len(entries))
    for key, class_name, form in sorted(entries):
        out += text(key) + text(class_name) + form
    return out


GLOBAL = {6: bytes([192, 168, 0, 1, 8, 8, 8, 8])}
SCOPES = [
    {"id": 1, "mask": 0xFFFFFF00, "description": "Office LAN", "interface": "192.168.0.1", "lease": 86400,
     "enabled": 1, "options": {3: bytes([192, 168, 0, 1]), 15: b"office.example"},
     "inclusion": (0xC0A8000A, 0xC0A800C8),
     "exclusions": [(0xC0A80001, 0), (0xC0A80064, 0xC0A80069)]},
    {"id": 2, "mask": 0xFFFF0000, "description": "", "interface": "10.1.0.1", "lease": 5184000,
     "enabled": 0, "options": {}, "inclusion": (0x0A010064, 0x0A0100C8),
     "exclusions": [(0x0A010070, 0)]},
]
RESERVATIONS = [
    {"address": "192.168.0.50", "match": "Printer", "match_on": 0, "scope": 1,
     "options": {12: b"printer"}},
    {"address": "192.168.0.51", "match": "00AA11BB22CC", "match_on": 1, "scope": 1, "options": {}},
]


def database():
    ar = Archive()
    # Map elements carry class names, not tags; only the exclusions inside the scopes take tags, in
    # the order the scopes are written.
    scopes = [(str(s["id"]), "CDHCPScope", scope(ar, s)) for s in sorted(SCOPES, key=lambda s: str(s["id"]))]
    reservations = [(r["address"], "CDHCPReservation", reservation(r)) for r in RESERVATIONS]
    return dword(1) + dword(0) + map_form(scopes) + map_form(reservations) + container(GLOBAL)


def main():
    forms = {
        "option": option(6, GLOBAL[6]),
        "container": container(GLOBAL),
        "range": ip_range(*SCOPES[0]["inclusion"]),
        "reservation": reservation(RESERVATIONS[0]),
        "scope": scope(Archive(), SCOPES[0]),
        "database": database(),
    }
    for name, form in forms.items():
        print(name, form.hex())


if __name__ == "__main__":
    main()
