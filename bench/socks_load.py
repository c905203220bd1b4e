#!/usr/bin/env python3
"""The SOCKS bench's load client: CONCURRENCY clients, each in a loop of one SOCKS 5 session (greeting
with method 0, CONNECT to the origin by address, "GET PATH HTTP/1.0", the reply read to its end,
close), for SECONDS. Prints "sessions_per_second errors". wrk speaks no SOCKS, hence this client; it
spreads the clients over up to four processes so that it is not the bottleneck at 128 clients.

Usage: socks_load.py PROXYPORT ORIGINPORT PATH CONCURRENCY SECONDS"""

import asyncio
import multiprocessing
import socket
import struct
import sys
import time


async def one_session(proxy_port, request):
    reader, writer = await asyncio.open_connection("127.0.0.1", proxy_port)
    try:
        writer.write(b"\x05\x01\x00")
        if await reader.readexactly(2) != b"\x05\x00":
            return False
        writer.write(request[0])
        reply = await reader.readexactly(10)
        if reply[1] != 0:
            return False
        writer.write(request[1])
        body = await reader.read(-1)
        return body.startswith(b"HTTP/1.1 200")
    finally:
        writer.close()


async def client_loop(proxy_port, request, deadline, counts):
    while time.monotonic() < deadline:
        try:
            ok = await one_session(proxy_port, request)
        except (OSError, asyncio.IncompleteReadError):
            ok = False
        counts[0 if ok else 1] += 1


async def run_clients(proxy_port, request, clients, seconds):
    counts = [0, 0]
    deadline = time.monotonic() + seconds
    await asyncio.gather(*(client_loop(proxy_port, request, deadline, counts) for _ in range(clients)))
    return counts


def worker(args):
    return asyncio.run(run_clients(*args))


def main():
    proxy_port, origin_port, path, concurrency, seconds = (int(sys.argv[1]), int(sys.argv[2]), sys.argv[3],
                                                           int(sys.argv[4]), float(sys.argv[5]))
    connect = b"\x05\x01\x00\x01" + socket.inet_aton("127.0.0.1") + struct.pack("!H", origin_port)
    get = f"GET {path} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n".encode()
    processes = min(concurrency, 4)
    shares = [concurrency // processes + (1 if i < concurrency % processes else 0) for i in range(processes)]
    with multiprocessing.Pool(processes) as pool:
        results = pool.map(worker, [(proxy_port, (connect, get), share, seconds) for share in shares])
    done = sum(r[0] for r in results)
    errors = sum(r[1] for r in results)
    print(f"{done / seconds:.0f} {errors}")


if __name__ == "__main__":
    main()
