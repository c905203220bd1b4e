#!/usr/bin/env python3
"""Prints the benchmark's table from the raw figures run.sh collected (one measurement a line):

    status  TARGET ok | FAILED <reason...>
    small   TARGET CONNECTIONS REPEAT <requests/s> <p50 us> <p99 us> <requests> <connect errors>
            <read errors> <write errors> <non-2xx/3xx responses> <timeouts>
    large   TARGET REPEAT <bytes/s>
    rss     TARGET REPEAT <KiB> <connections accepted> <connections opened>
    note    TARGET <text...>

Every figure is the median over the repeats. Ratios divide a target's figure by the reference's."""

import statistics
import sys

TARGETS = ["direct", "squid", "tinyproxy", "kelvane"]
PEERS = ["squid", "tinyproxy"]
CONNECTIONS = [1, 16, 128, 512]
LABEL_WIDTH = 16
ERROR_KINDS = ["connect", "read", "write", "non-2xx/3xx", "timeout"]


class Column:
    def __init__(self, heading, key, higher_is_better, style):
        self.heading, self.key, self.higher_is_better, self.style = heading, key, higher_is_better, style


def columns():
    result = []
    for conns in CONNECTIONS:
        result += [Column(f"{conns}c req/s", ("rps", conns), True, "int"),
                   Column(f"{conns}c p50", ("p50", conns), False, "ms"),
                   Column(f"{conns}c p99", ("p99", conns), False, "ms")]
    result += [Column("big MB/s", ("mbps",), True, "one"), Column("RSS MiB", ("rss",), False, "one")]
    return result


def read_raw(path):
    status, samples, notes = {}, {}, []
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
                conns = int(fields[2])
                rps, p50, p99, count = float(fields[4]), int(fields[5]), int(fields[6]), int(fields[7])
                errs = [int(field) for field in fields[8:13]]
                samples.setdefault((target, ("rps", conns)), []).append(rps)
                samples.setdefault((target, ("p50", conns)), []).append(p50 / 1000.0)
                samples.setdefault((target, ("p99", conns)), []).append(p99 / 1000.0)
                summed = errors.get((target, conns), [0] * len(ERROR_KINDS))
                errors[(target, conns)] = [a + b for a, b in zip(summed, errs)]
                requests[(target, conns)] = requests.get((target, conns), 0) + count
            elif kind == "large":
                samples.setdefault((target, ("mbps",)), []).append(float(fields[3]) / 1e6)
            elif kind == "rss":
                samples.setdefault((target, ("rss",)), []).append(int(fields[3]) / 1024.0)
                got, wanted = int(fields[4]), int(fields[5])
                least = accepted.get(target, (wanted, wanted))[0]
                accepted[target] = (min(least, got), wanted)
    for (target, conns), errs in sorted(errors.items(), key=lambda item: (TARGETS.index(item[0][0]), item[0][1])):
        if any(errs):
            kinds = ", ".join(f"{count} {kind}" for kind, count in zip(ERROR_KINDS, errs) if count)
            notes.append(f"{target}: wrk errors at {conns} connections: {kinds} in {requests[(target, conns)]} requests")
    for target, (got, wanted) in accepted.items():
        if got < wanted:
            notes.append(f"{target}: accepted only {got} of the {wanted} idle connections in one measurement")
    return status, {key: statistics.median(values) for key, values in samples.items()}, notes


def show(value, style):
    if value is None:
        return "-"
    if style == "int":
        return f"{value:.0f}"
    if style == "ms":
        return f"{value:.3f}" if value < 1 else f"{value:.3g}" if value < 100 else f"{value:.0f}"
    return f"{value:.1f}"


def ratio(value, reference):
    if value is None or reference is None or reference == 0:
        return "-"
    return f"{value / reference:.2f}"


def best_peer(figures, status, column):
    values = [figures.get((peer, column.key)) for peer in PEERS if status.get(peer) == "ok"]
    values = [v for v in values if v is not None]
    if not values:
        return None
    return max(values) if column.higher_is_better else min(values)


def table_lines(lines):
    """Lines of (label, cells, trailing text), with each column as wide as its widest cell."""
    widths = {}
    for _, cells, _ in lines:
        for index, cell in enumerate(cells):
            widths[index] = max(widths.get(index, 0), len(cell) + 2)
    for label, cells, trailing in lines:
        text = label.ljust(LABEL_WIDTH) + "".join(cell.rjust(widths[i]) for i, cell in enumerate(cells))
        print(text + trailing)


def main():
    status, figures, notes = read_raw(sys.argv[1])
    cols = columns()
    lines = [("", [c.heading for c in cols], "")]
    for target in TARGETS:
        if target not in status:
            continue
        if status[target] != "ok":
            lines.append((target, [], status[target]))
            continue
        values = [figures.get((target, c.key)) for c in cols]
        lines.append((target, [show(v, c.style) for v, c in zip(values, cols)], ""))
        if target == "direct":
            continue
        direct = [None if c.key == ("rss",) else figures.get(("direct", c.key)) for c in cols]
        lines.append(("  vs direct", [ratio(v, d) for v, d in zip(values, direct)], ""))
        lines.append(("  vs best peer", [ratio(v, best_peer(figures, status, c)) for v, c in zip(values, cols)], ""))
    table_lines(lines)
    print()
    print("Medians over the repeats. Latency p50/p99 in ms; big = the 100 MiB file over one connection "
          "(MB = 10^6 bytes);")
    print("RSS = resident memory of the proxy's processes with the idle connections open. Ratios are figure "
          "/ reference:")
    print("above 1 is better for req/s and MB/s, below 1 is better for latency and RSS. wrk counts a proxy")
    print("closing the client connection after a response as a read error: about one per request means that.")
    for note in notes:
        print("Note: " + note)


if __name__ == "__main__":
    main()
