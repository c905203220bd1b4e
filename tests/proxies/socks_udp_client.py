#!/usr/bin/env python3
"""PySocks sends one datagram through a SOCKS 5 server to an echo server and checks the answer.
Usage: socks_udp_client.py SOCKS_PORT ECHO_PORT. Exits 0 when the echo came back from the echo
server's address."""

import socket
import sys

import socks


def main():
    proxy_port, echo_port = int(sys.argv[1]), int(sys.argv[2])
    client = socks.socksocket(socket.AF_INET, socket.SOCK_DGRAM)
    client.set_proxy(socks.SOCKS5, "127.0.0.1", proxy_port)
    client.settimeout(10)
    client.bind(("127.0.0.1", 0))
    client.sendto(b"through pysocks", ("127.0.0.1", echo_port))
    data, sender = client.recvfrom(4096)
    if data != b"through pysocks" or sender != ("127.0.0.1", echo_port):
        print("unexpected answer", data, sender, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
