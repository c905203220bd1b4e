#!/usr/bin/env python3
"""Asks a proxy for one URL COUNT times, one request at a time, each on a new connection with
"Connection: close", and fails unless every answer is a 200 with a body:

    sequential_get.py PROXY_PORT URL COUNT

A fixed number of requests, so that what a tracer counts over them can be divided by the count."""

import socket
import sys


def fetch(port, url):
    host = url.split("/")[2]
    request = f"GET {url} HTTP/1.0\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        connection.sendall(request)
        answer = bytearray()
        while chunk := connection.recv(65536):
            answer += chunk
    head, _, body = bytes(answer).partition(b"\r\n\r\n")
    if not head.startswith(b"HTTP/1.") or head.split()[1] != b"200" or not body:
        raise RuntimeError(f"unexpected answer: {head[:80]!r}")


def main():
    port, url, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    for _ in range(count):
        fetch(port, url)


if __name__ == "__main__":
    main()
