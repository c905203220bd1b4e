"""The archive's rules for the scripts that write expected archive bytes independently of the program:
numbers little-endian, short strings and counts, and class tags."""

import struct


def text(value):
    """A string below 255 bytes: its length as one byte, then the bytes."""
    data = value.encode()
    assert len(data) < 255
    return bytes([len(data)]) + data


def count(value):
    assert value < 0xFFFF
    return struct.pack("<H", value)


def dword(value):
    return struct.pack("<I", value)


class Archive:
    """Class tags: a class met first is 0xFFFF, schema, name length, name; later 0x8000 | index.
    Classes and objects share one index sequence from 1."""

    def __init__(self):
        self.next_index = 1
        self.classes = {}

    def tag(self, name, schema=1):
        if name in self.classes:
            tag = struct.pack("<H", 0x8000 | self.classes[name])
        else:
            self.classes[name] = self.next_index
            self.next_index += 1
            tag = b"\xff\xff" + struct.pack("<HH", schema, len(name)) + name.encode()
        self.next_index += 1  # the object itself
        return tag
