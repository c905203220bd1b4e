#!/usr/bin/env python3
"""Prints the benchmark's tables from the raw figures run.sh collected (one measurement a line):

    status    TARGET ok | FAILED <reason...>
    small     TARGET MODE CONNECTIONS REPEAT <requests/s> <p50 us> <p99 us> <requests>
              <connect errors> <read errors> <write errors> <non-2xx/3xx responses> <timeouts>
              <1-minute load average at the end> <CPU seconds the target used>
    large     TARGET REPEAT <bytes/s>
    rss       TARGET REPEAT <KiB> <connections accepted> <connections opened> [<KiB before they opened>]
    syscalls  TARGET REQUESTS <system calls> <futex calls>
    note      TARGET <text...>

MODE is "close" (every request asks "Connection: close") or "keep" (keep-alive). Every figure is the
median over the repeats. Ratios divide a target's figure by the reference's."""

import statistics
import sys

TARGETS = ["direct", "squid", "squid-nolog", "tinyproxy", "tinyproxy-nolog", "kelvane", "kelvane-nolog",
           "kelvane-base"]
PEERS = ["squid", "squid-nolog", "tinyproxy", "tinyproxy-nolog"]
# squid serves every connection from one thread, so an idle one costs it next to nothing; the memory
# each idle connection adds is compared with the peer that, like the engine, runs a thread for each.
THREAD_PER_CONNECTION_PEERS = ["tinyproxy", "tinyproxy-nolog"]
ERROR_KINDS = ["connect", "read", "write", "non-2xx/3xx", "timeout"]


def read_raw(path):
    status, samples, notes, syscalls = {}, {}, [], {}
    errors, requests, accepted = {}, {}, {}
    with open(path) as raw:
        for line in raw:
            fields = line.split()
            if not fields:
                continue
            kind, target = fields[0], fields[1]
            if kind == "note":
                notes.append(f"{target}: " + " ".join(fields[2:]))
            elif kind == "status":
                status[target] = " ".join(fields[2:])
            elif kind == "small":
                row = (fields[2], int(fields[3]))
                rps, p50, p99, count = float(fields[5]), int(fields[6]), int(fields[7]), int(fields[8])
                errs = [int(field) for field in fields[9:14]]
                load, cpu = float(fields[14]), float(fields[15])
                for key, value in (("rps", rps), ("p50", p50 / 1000.0), ("p99", p99 / 1000.0), ("load", load),
                                   ("cpu", cpu * 1e6 / count if count else None)):
                    if value is not None:
                        samples.setdefault((target, key, row), []).append(value)
                summed = errors.get((target, row), [0] * len(ERROR_KINDS))
                errors[(target, row)] = [a + b for a, b in zip(summed, errs)]
                requests[(target, row)] = requests.get((target, row), 0) + count
            elif kind == "large":
                samples.setdefault((target, "mbps", None), []).append(float(fields[3]) / 1e6)
            elif kind == "rss":
                samples.setdefault((target, "rss", None), []).append(int(fields[3]) / 1024.0)
                got, wanted = int(fields[4]), int(fields[5])
                if len(fields) > 6 and got > 0:
                    per_connection = (int(fields[3]) - int(fields[6])) / got
                    samples.setdefault((target, "rss_each", None), []).append(per_connection)
                least = accepted.get(target, (wanted, wanted))[0]
                accepted[target] = (min(least, got), wanted)
            elif kind == "syscalls":
                syscalls[target] = (int(fields[2]), int(fields[3]), int(fields[4]))
    for (target, row), errs in sorted(errors.items(), key=lambda item: (order(item[0][0]), item[0][1])):
        if any(errs):
            kinds = ", ".join(f"{count} {kind}" for kind, count in zip(ERROR_KINDS, errs) if count)
            notes.append(f"{target}: wrk errors at {row[1]} connections ({row[0]}): {kinds} "
                         f"in {requests[(target, row)]} requests")
    for target, (got, wanted) in accepted.items():
        if got < wanted:
            notes.append(f"{target}: accepted only {got} of the {wanted} idle connections in one measurement")
    figures = {key: statistics.median(values) for key, values in samples.items()}
    return status, figures, notes, syscalls


def order(target):
    # A second build under a name of its own (KELVANE_BASE_LABEL) stands where kelvane-base would.
    if target not in TARGETS and target.startswith("kelvane-"):
        target = "kelvane-base"
    return TARGETS.index(target) if target in TARGETS else len(TARGETS)


def show(value, digits=3):
    if value is None:
        return "-"
    if value >= 100:
        return f"{value:.0f}"
    return f"{value:.{digits}g}"


def ratio(value, reference):
    if value is None or reference is None or reference == 0:
        return "-"
    return f"{value / reference:.2f}"


def best_peer(figures, status, key, row, higher_is_better, peers=PEERS):
    values = [figures.get((peer, key, row)) for peer in peers if status.get(peer) == "ok"]
    values = [v for v in values if v is not None]
    if not values:
        return None
    return max(values) if higher_is_better else min(values)


def print_table(header, lines):
    widths = [max(len(line[i]) for line in [header] + lines) + 2 for i in range(len(header))]
    for line in [header] + lines:
        print(line[0].ljust(widths[0]) + "".join(cell.rjust(width) for cell, width in zip(line[1:], widths[1:])))


def row_table(status, figures, row, measured):
    mode, conns = row
    title = "Connection: close" if mode == "close" else "keep-alive, NOT comparable (the engine closes every connection)"
    print(f"/small at {conns} connections, {title}")
    header = ["target", "req/s", "p50 ms", "p99 ms", "CPU us/req", "load", "req/s vs direct", "req/s vs best peer",
              "p99 vs best peer", "CPU vs best peer"]
    lines = []
    for target in measured:
        get = lambda key: figures.get((target, key, row))
        cells = [target, show(get("rps")), show(get("p50")), show(get("p99")), show(get("cpu")), show(get("load"), 2)]
        if target == "direct":
            cells += ["", "", "", ""]
        else:
            cells += [ratio(get("rps"), figures.get(("direct", "rps", row))),
                      ratio(get("rps"), best_peer(figures, status, "rps", row, True)),
                      ratio(get("p99"), best_peer(figures, status, "p99", row, False)),
                      ratio(get("cpu"), best_peer(figures, status, "cpu", row, False))]
        lines.append(cells)
    print_table(header, lines)
    print()


def main():
    status, figures, notes, syscalls = read_raw(sys.argv[1])
    measured = [t for t in sorted(status, key=order) if status[t] == "ok"]
    for target in sorted(status, key=order):
        if status[target] != "ok":
            print(f"{target}: {status[target]}")
    rows = sorted({key[2] for key in figures if key[1] == "rps"}, key=lambda r: (r[0] != "close", r[1]))
    for row in rows:
        row_table(status, figures, row, measured)
    print("100 MiB over one connection, and resident memory with the idle connections open")
    header = ["target", "MB/s", "vs direct", "vs best peer", "RSS MiB", "RSS vs best peer", "KiB per idle conn",
              "vs tinyproxy"]
    lines = []
    for target in measured:
        mbps, rss = figures.get((target, "mbps", None)), figures.get((target, "rss", None))
        each = figures.get((target, "rss_each", None))
        direct = target == "direct"
        lines.append([target, show(mbps), "" if direct else ratio(mbps, figures.get(("direct", "mbps", None))),
                      "" if direct else ratio(mbps, best_peer(figures, status, "mbps", None, True)),
                      "" if direct else show(rss),
                      "" if direct else ratio(rss, best_peer(figures, status, "rss", None, False)),
                      "" if direct else show(each),
                      "" if direct else ratio(each, best_peer(figures, status, "rss_each", None, False,
                                                                   THREAD_PER_CONNECTION_PEERS))])
    print_table(header, lines)
    if syscalls:
        print()
        print("System calls per request (strace -c -f over sequential requests, Connection: close)")
        lines = [[t, str(n), f"{total / n:.1f}", f"{futex / n:.1f}"] for t, (n, total, futex) in
                 sorted(syscalls.items(), key=lambda item: order(item[0]))]
        print_table(["target", "requests", "calls/req", "futex/req"], lines)
    print()
    print("Medians over the repeats. Latency in ms; CPU = user and system time of the target's process tree")
    print("(the origin's for direct) per request, from /proc/PID/stat before and after the run; load = the")
    print("1-minute load average as the run ended. MB = 10^6 bytes. Ratios are figure / reference: above 1")
    print("is better for req/s and MB/s, below 1 for latency, CPU and RSS. The best peer is the best of squid")
    print("and tinyproxy in either configuration for that figure (an engine build is never a peer). wrk counts")
    print("a proxy closing the client connection after a response as a read error: about one per request")
    print("means that.")
    for note in notes:
        print("Note: " + note)


if __name__ == "__main__":
    main()
