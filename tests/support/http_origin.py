#!/usr/bin/env python3
"""An origin server for the WWW proxy tests, on 127.0.0.1 only.

Prints its port on the first line of stdout, then, per request, the hex of the request head as it
arrived (request line and headers through the empty line). Paths:

  /size/N      200 with N bytes of body (byte i is i % 251), sent as HTTP/1.1 with
               "Connection: close"; HEAD gives the header only
  /echo        the request's body (read by its Content-Length) back as the body
  /raw         a reply without a status line: the text "raw reply without status line\n" x 3
  /status/N    the status N with the reason "Reason Phrase" and a short body
  /slow200     a "200" header in two pieces, 200 ms apart
  /noend       a "200" header whose end never comes; the server then closes
  /stream      200, then body bytes until the client goes away
"""

import socket
import sys
import threading
import time


def body_of(size):
    pattern = bytes(i % 251 for i in range(251))
    whole, rest = divmod(size, 251)
    return pattern * whole + pattern[:rest]


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return None, b""
        data += piece
    end = data.index(b"\r\n\r\n") + 4
    return data[:end], data[end:]


def content_length(head):
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return int(value.strip())
    return 0


def answer(conn, method, path, head, rest):
    if path.startswith("/size/"):
        body = body_of(int(path[len("/size/"):]))
        header = ("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                  "Content-Length: %u\r\nConnection: close\r\n\r\n" % len(body)).encode()
        conn.sendall(header if method == "HEAD" else header + body)
    elif path == "/echo":
        wanted = content_length(head)
        body = rest
        while len(body) < wanted:
            piece = conn.recv(1 << 20)
            if not piece:
                break
            body += piece
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %u\r\n\r\n" % len(body) + body)
    elif path == "/raw":
        conn.sendall(b"raw reply without status line\n" * 3)
    elif path.startswith("/status/"):
        code = int(path[len("/status/"):])
        conn.sendall(b"HTTP/1.1 %u Reason Phrase\r\nX-Origin: yes\r\n\r\nstatus body" % code)
    elif path == "/slow200":
        conn.sendall(b"HTTP/1.1 200 OK\r\nX-Part: one\r\n")
        time.sleep(0.2)
        conn.sendall(b"X-Part: two\r\n\r\nslow body")
    elif path == "/noend":
        conn.sendall(b"HTTP/1.0 200 OK\r\nX-Never: ending")
    elif path == "/stream":
        conn.sendall(b"HTTP/1.0 200 OK\r\n\r\n")
        chunk = b"x" * 65536
        try:
            while True:
                conn.sendall(chunk)
        except OSError:
            pass
    else:
        conn.sendall(b"HTTP/1.0 404 Not Found\r\n\r\n")


def serve(conn):
    with conn:
        head, rest = read_head(conn)
        if head is None:
            return
        print(head.hex(), flush=True)
        method, target, _ = head.split(b"\r\n")[0].decode("latin-1").split(" ", 2)
        path = target.split("?")[0]
        answer(conn, method, path, head, rest)
        try:
            conn.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
