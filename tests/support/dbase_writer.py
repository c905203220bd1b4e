"""Writes a dBASE III data file from Python, as a table left by an earlier run would lie on disk: the
header, the field descriptors and 0x0D, the records with their deletion byte, and 0x1A. Numbers are
right-aligned, texts blank-padded and cut at their field's width."""

import datetime
import struct


def write_table(path, fields, rows):
    """`fields` are (name, type "N" or "C", width); `rows` hold one value per field."""
    header_length = 32 + 32 * len(fields) + 1
    record_length = 1 + sum(width for _, _, width in fields)
    today = datetime.date.today()
    out = bytearray(struct.pack("<BBBBIHH20x", 3, today.year - 1900, today.month, today.day, len(rows),
                                header_length, record_length))
    for name, kind, width in fields:
        out += struct.pack("<11sc4xBB14x", name.encode(), kind.encode(), width, 0)
    out += b"\x0d"
    for row in rows:
        out += b" "
        for (_, kind, width), value in zip(fields, row):
            text = str(value).encode("latin-1")[:width]
            out += text.rjust(width) if kind == "N" else text.ljust(width)
    out += b"\x1a"
    with open(path, "wb") as table:
        table.write(out)
