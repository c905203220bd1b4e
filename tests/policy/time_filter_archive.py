#!/usr/bin/env python3
"""Prints, as hex, the archive form of the time filter that the forms test builds: written from the
archive's rules, not from the program, so that the test pins the bytes.

The filter "Office" ("Office hours") holds two inclusions and one exclusion:
  "Weekdays"  weekly, with times, Monday to Friday, 08:00 to 18:00
  "Saturday"  ("half day") weekly, no times, Saturday, StartTime 0.0, EndTime null
  "Holiday"   absolute, with times, 1 January 2026 00:00 to 2 January 2026 12:00
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from archive_form import Archive, count, dword, text  # noqa: E402

VALID, INVALID, NULL = 0, 1, 2


def date(days, status=VALID):
    return struct.pack("<I", status) + struct.pack("<d", days)


class TimeSliceArchive(Archive):
    def slice(self, name, description, every, check_time, every_what, start, end):
        return (self.tag("CTimeSlice") + text(name) + text(description) + dword(every) + dword(check_time) +
                dword(every_what) + start + end)


def main():
    ar = TimeSliceArchive()
    out = text("Office") + text("Office hours")
    out += count(2)
    out += ar.slice("Weekdays", "", 1, 1, 62, date(8 / 24), date(18 / 24))
    out += ar.slice("Saturday", "half day", 1, 0, 64, date(0.0), date(0.0, NULL))
    out += count(1)
    out += ar.slice("Holiday", "", 0, 1, 127, date(46023.0), date(46024.5))
    print(out.hex())


if __name__ == "__main__":
    main()
