#!/usr/bin/env python3
"""A UDP echo server of the datagram relay tests, on 127.0.0.1 only.

Prints its port on the first line of stdout, then one line per datagram: the sender's port and the
datagram's length. Every datagram goes back to its sender unchanged.
"""

import socket
import sys


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 0))
    print(server.getsockname()[1], flush=True)
    while True:
        data, sender = server.recvfrom(65536)
        print(sender[1], len(data), flush=True)
        server.sendto(data, sender)


if __name__ == "__main__":
    sys.exit(main())
