#!/usr/bin/env python3
"""A name server of the name cache tests, for the namespace the test made: listens on 127.0.0.1:53
there, answers every address query with 10.1.2.3 and anything else with no record.

Prints "ready" once it listens, then one line per query: the name asked for and the query type.
"""

import socket
import struct
import sys

ANSWER_ADDRESS = bytes([10, 1, 2, 3])


def question_end(message):
    at = 12
    while message[at] != 0:
        at += message[at] + 1
    return at + 1


def name_of(message):
    labels, at = [], 12
    while message[at] != 0:
        labels.append(message[at + 1:at + 1 + message[at]].decode("ascii", "replace"))
        at += message[at] + 1
    return ".".join(labels)


def reply(query):
    end = question_end(query)
    qtype, = struct.unpack("!H", query[end:end + 2])
    question = query[12:end + 4]
    answers = b""
    if qtype == 1:
        answers = b"\xc0\x0c" + struct.pack("!HHIH", 1, 1, 60, 4) + ANSWER_ADDRESS
    header = query[:2] + struct.pack("!HHHHH", 0x8180, 1, 1 if answers else 0, 0, 0)
    return header + question + answers, qtype


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 53))
    print("ready", flush=True)
    while True:
        query, sender = server.recvfrom(4096)
        try:
            answer, qtype = reply(query)
        except (IndexError, struct.error):
            continue
        print(name_of(query), qtype, flush=True)
        server.sendto(answer, sender)


if __name__ == "__main__":
    sys.exit(main())
