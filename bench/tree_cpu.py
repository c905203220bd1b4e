#!/usr/bin/env python3
"""Prints the CPU time, in clock ticks, that a process and all its descendants have used (user and
system, each one's reaped children included):

    tree_cpu.py ROOT_PID  ->  prints "<ticks>"

Read before and after a measurement, the difference is what the measurement cost that process tree."""

import sys

from idle_rss import process_tree


def ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0  # ended in the meantime: its time is in its parent's reaped children
    return sum(int(field) for field in fields[11:15])  # utime stime cutime cstime


def main():
    print(sum(ticks(pid) for pid in process_tree(int(sys.argv[1]))))


if __name__ == "__main__":
    main()
