#!/usr/bin/env python3
"""Fake servers of the outward-connection tests, on 127.0.0.1 only.

Prints the listening port on the first line of stdout, then one line per connection: the peer's
address and the hex of the request it read (for the socks and connect modes).

  upstream_peer.py server           answers "GET ..." with a small HTTP response, echoes anything else
  upstream_peer.py socks REPLYHEX   reads a SOCKS 4 request, answers REPLYHEX, then echoes
                                    (or closes, when the reply is shorter than 8 bytes)
  upstream_peer.py connect PIECE..  reads a CONNECT request up to its empty line, sends each hex
                                    PIECE 50 ms apart, then echoes; a PIECE "-" closes instead
"""

import socket
import sys
import threading
import time

HTTP_ANSWER = b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello"


def report(*words):
    print(" ".join(words), flush=True)


def echo(conn):
    while True:
        data = conn.recv(4096)
        if not data:
            return
        conn.sendall(data)


def read_until(conn, done):
    data = b""
    while not done(data):
        piece = conn.recv(4096)
        if not piece:
            break
        data += piece
    return data


def socks_request_complete(data):
    return len(data) > 8 and b"\0" in data[8:]


def serve(conn, address, mode, args):
    with conn:
        if mode == "server":
            first = conn.recv(4096)
            report(address[0], first.hex())
            if first.startswith(b"GET "):
                conn.sendall(HTTP_ANSWER)
                return
            conn.sendall(first)
            echo(conn)
        elif mode == "socks":
            request = read_until(conn, socks_request_complete)
            report(address[0], request.hex())
            reply = bytes.fromhex(args[0])
            conn.sendall(reply)
            if len(reply) >= 8:
                echo(conn)
        elif mode == "connect":
            request = read_until(conn, lambda data: b"\r\n\r\n" in data)
            report(address[0], request.hex())
            for index, piece in enumerate(args):
                if index:
                    time.sleep(0.05)
                if piece == "-":
                    return
                conn.sendall(bytes.fromhex(piece))
            echo(conn)


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    report(str(listener.getsockname()[1]))
    while True:
        conn, address = listener.accept()
        threading.Thread(target=serve, args=(conn, address, mode, args), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except (KeyboardInterrupt, BrokenPipeError):
        pass
