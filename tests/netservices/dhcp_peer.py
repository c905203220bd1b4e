#!/usr/bin/python3
"""A DHCP client's end for the server's tests, run in the LAN namespace on the device named by its
argument: each line on standard input is "<seconds> <hex request>"; the request is broadcast from
port 68 to port 67 on that device, and every datagram that reaches port 68 within the time is
printed, as hex, on one line (empty when none came). Prints "ready" once the socket is bound."""

import select
import socket
import sys
import time


def main():
    device = sys.argv[1]
    peer = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, device.encode())
    peer.bind(("0.0.0.0", 68))
    print("ready", flush=True)
    for line in sys.stdin:
        wait, request = line.split()
        peer.sendto(bytes.fromhex(request), ("255.255.255.255", 67))
        replies, deadline = [], time.monotonic() + float(wait)
        while time.monotonic() < deadline:
            ready, _, _ = select.select([peer], [], [], max(deadline - time.monotonic(), 0))
            if ready:
                replies.append(peer.recv(2048).hex())
        print(" ".join(replies), flush=True)


if __name__ == "__main__":
    main()
