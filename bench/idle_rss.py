#!/usr/bin/env python3
"""Opens COUNT idle TCP connections to a proxy, waits until the proxy has accepted them, and prints
the resident memory of the proxy's whole process tree with them open, and before they were opened:

    idle_rss.py PORT ROOT_PID COUNT  ->  prints "<rss KiB> <connections accepted> <rss KiB before>"

"Accepted" is the growth in socket descriptors held by the tree; the wait ends when it reaches COUNT
or after a timeout, so a proxy that refuses to hold them all still gets measured (with the count)."""

import os
import socket
import sys
import time

ACCEPT_TIMEOUT_S = 15.0
SETTLE_S = 0.5


def process_tree(root_pid):
    """The root and all its descendants that exist now."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                # The command name may hold spaces: the parent id follows the closing parenthesis.
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    tree, pending = [], [root_pid]
    while pending:
        pid = pending.pop()
        tree.append(pid)
        pending.extend(children.get(pid, []))
    return tree


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def socket_count(pid):
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return 0
    count = 0
    for fd in fds:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:"):
                count += 1
        except OSError:
            pass
    return count


def tree_sockets(root_pid):
    return sum(socket_count(pid) for pid in process_tree(root_pid))


def tree_rss(root_pid):
    return sum(rss_kib(pid) for pid in process_tree(root_pid))


def main():
    port, root_pid, count = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    baseline = tree_sockets(root_pid)
    rss_before = tree_rss(root_pid)
    clients = []
    for _ in range(count):
        client = socket.create_connection(("127.0.0.1", port), timeout=5)
        clients.append(client)
    deadline = time.monotonic() + ACCEPT_TIMEOUT_S
    accepted = tree_sockets(root_pid) - baseline
    while accepted < count and time.monotonic() < deadline:
        time.sleep(0.1)
        accepted = tree_sockets(root_pid) - baseline
    time.sleep(SETTLE_S)
    print(tree_rss(root_pid), min(max(accepted, 0), count), rss_before)
    for client in clients:
        client.close()
    # Let the proxy drop them before the next measurement counts its sockets again.
    deadline = time.monotonic() + ACCEPT_TIMEOUT_S
    while tree_sockets(root_pid) > baseline and time.monotonic() < deadline:
        time.sleep(0.1)


if __name__ == "__main__":
    main()
