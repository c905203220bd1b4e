#!/usr/bin/python3
"""Reads a dBASE table with two independent readers, python3-dbfread and dbview, and prints what they
saw as one JSON object: the fields (name, type, length, decimals) and the records as dbfread reads them,
and dbview's record count. Exits non-zero when either reader fails.
Usage: dbase_readers.py TABLE"""

import json
import subprocess
import sys

import dbfread


def main(path):
    table = dbfread.DBF(path, encoding="latin-1", char_decode_errors="strict", load=True)
    shown = subprocess.run(["dbview", "-b", "-t", "-d", "\x1f", path], capture_output=True, check=True, timeout=120)
    rows = [line for line in shown.stdout.split(b"\n") if line]
    print(json.dumps({
        "fields": [[f.name, f.type, f.length, f.decimal_count] for f in table.fields],
        "records": [list(record.values()) for record in table.records],
        "dbview_records": len(rows),
        "dbview_first": rows[0].decode("latin-1").split("\x1f") if rows else [],
    }))


if __name__ == "__main__":
    main(sys.argv[1])
