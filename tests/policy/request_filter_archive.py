#!/usr/bin/env python3
"""Prints, as hex, the archive form of the filter collection that the forms test builds: written from
the archive's rules, not from the program, so that the test pins the bytes.

The collection holds two filters:
  "Ban list" ("No games"):  HTTP URL contains "games"  (CRequestCriterion, comparison 3, variable 15)
                            Not  Hit count times file size (bytes) greater than 1e+10
                                                     (CCachePurgeCriterion, Not, field 5, a double)
  "" (""):                  HTTP Header field User-Agent begins with "curl"
                                                     (CRequestCriterion, comparison 4, variable 18)
A criterion's Description is its text.
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "support"))
from archive_form import Archive, count, dword, text  # noqa: E402

INTEGER, UNSIGNED, TEXT, DOUBLE = 0, 1, 2, 3


def typed_value(kind, unsigned=0, integer=0, double=0.0, string=""):
    """DataType, dwData, nData, dData, strData: all five whatever the kind."""
    return dword(kind) + dword(unsigned) + struct.pack("<i", integer) + struct.pack("<d", double) + text(string)


class FilterArchive(Archive):
    def criterion(self, cls, description, comparison, index, variable_name, negated, value):
        return (self.tag(cls) + text("") + text(description) + dword(comparison) + dword(index) +
                text(variable_name) + dword(negated) + value)

    def filter(self, name, description, criteria):
        """The tag comes before the criteria, which are written inside the filter."""
        out = self.tag("CRequestFilter") + text(name) + text(description) + count(len(criteria))
        for criterion in criteria:
            out += self.criterion(*criterion)
        return out


def main():
    ar = FilterArchive()
    out = count(2)
    out += ar.filter("Ban list", "No games", [
        ("CRequestCriterion", 'HTTP URL contains "games"', 3, 15, "", 0, typed_value(TEXT, string="games")),
        ("CCachePurgeCriterion", "Not  Hit count times file size (bytes) greater than 1e+10", 1, 5, "", 1,
         typed_value(DOUBLE, double=1e10)),
    ])
    out += ar.filter("", "", [
        ("CRequestCriterion", 'HTTP Header field User-Agent begins with "curl"', 4, 18, "User-Agent", 0,
         typed_value(TEXT, string="curl")),
    ])
    print(out.hex())


if __name__ == "__main__":
    main()
