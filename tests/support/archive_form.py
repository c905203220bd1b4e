"""The archive form's building blocks, written from its rules (little-endian numbers, short strings,
element counts, class tags), for the scripts that print the bytes a forms test expects."""

import struct


def byte(value):
    return struct.pack("<B", value)


def word(value):
    return struct.pack("<H", value)


def dword(value):
    return struct.pack("<I", value)


def text(value):
    data = value.encode()
    assert len(data) < 255
    return bytes([len(data)]) + data


def count(value):
    assert value < 0xFFFF
    return word(value)


class Archive:
    """Class tags: a class met first is 0xFFFF, schema, name length, name; later 0x8000 | index.
    Classes and objects share one index sequence from 1."""

    def __init__(self):
        self.next_index = 1
        self.classes = {}

    def tag(self, name, schema=1):
        if name in self.classes:
            tag = word(0x8000 | self.classes[name])
        else:
            self.classes[name] = self.next_index
            self.next_index += 1
            tag = b"\xff\xff" + word(schema) + word(len(name)) + name.encode()
        self.next_index += 1  # the object itself
        return tag
