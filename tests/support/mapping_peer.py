#!/usr/bin/env python3
"""Destinations of the port-mapping tests, on 127.0.0.1 only. Prints the listening port on the first
line of stdout, then one line per connection when it ends.

  mapping_peer.py echo [NAME]   sends back whatever arrives; at the end prints
                                "NAME ADDRESS RECEIVED-HEX"
  mapping_peer.py burst SIZE    sends SIZE pattern bytes at once and closes; prints "burst ADDRESS SIZE"
"""

import socket
import sys
import threading


def report(*words):
    print(" ".join(str(word) for word in words), flush=True)


def pattern(size):
    return bytes(i % 251 for i in range(size))


def echo(conn, address, name):
    received = b""
    with conn:
        try:
            while True:
                data = conn.recv(65536)
                if not data:
                    break
                received += data
                conn.sendall(data)
        except OSError:
            pass
    report(name, address[0], received.hex() or "-")


def burst(conn, address, size):
    with conn:
        try:
            conn.sendall(pattern(size))
        except OSError:
            pass
    report("burst", address[0], size)


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    report(listener.getsockname()[1])
    while True:
        conn, address = listener.accept()
        if mode == "echo":
            target, extra = echo, (args[0] if args else "echo",)
        else:
            target, extra = burst, (int(args[0]),)
        threading.Thread(target=target, args=(conn, address, *extra), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except (KeyboardInterrupt, BrokenPipeError):
        pass
