#!/usr/bin/env bash
# Benchmarks the engine's DNS service against dnsmasq on 127.0.0.1 with dnsperf: queries per second
# and average latency at 1 and 20 outstanding queries, for a name the engine answers from its name
# cache ("localhost", cached by its first look-up, which /etc/hosts answers) and for the name of a DHCP
# lease ("printer"). dnsmasq answers the same names from --host-record, with no upstream. Prints one
# table of medians with the ratio to dnsmasq and the machine's load average beside each run. Run by
# hand, never by CI; see bench/README.md.
# Usage: bench/dns_run.sh [-r REPEATS] [-d SECONDS]   (KELVANE_BUILD_DIR: the build, default build/)
set -uo pipefail

BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/bench_processes.sh
source "$BENCH_DIR/bench_processes.sh"
bench_parse_options dns_run.sh "$@"
OUTSTANDING=(1 20)
NAMES=(localhost printer)
SOFTWARE='HKLM\SOFTWARE\Varn Software\Kelvane'
say() { echo "dns bench: $*" >&2; }

for tool in dnsperf dig setsid python3; do
    command -v "$tool" >/dev/null 2>&1 || { say "$tool is missing (apt-get install dnsperf bind9-dnsutils)"; exit 1; }
done
[ -x /usr/sbin/dnsmasq ] || { say "dnsmasq is missing (apt-get install dnsmasq)"; exit 1; }
bench_require_engine

bench_start_run kelvane-dns-bench
free_port() {
    python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
answers() {  # PORT NAME: the address the server answers, empty when none
    dig @127.0.0.1 -p "$1" +short +time=2 +tries=3 "$2" A 2>/dev/null | tail -n 1
}

# dnsmasq: the same names, nothing else, no upstream, no log.
DNSMASQ_PORT=$(free_port)
start "$TMP/dnsmasq.log" /usr/sbin/dnsmasq -k --conf-file=/dev/null --no-resolv --no-hosts --no-poll \
    --listen-address=127.0.0.1 --bind-interfaces --port="$DNSMASQ_PORT" --pid-file="$TMP/dnsmasq.pid" \
    --host-record=localhost,127.0.0.1 --host-record=printer,10.0.0.5 --user=root --cache-size=1000

# kelvane: the DNS service alone on the loop-back, its log off, one bound lease "printer".
KELVANE_PORT=$(free_port)
mkdir -p "$TMP/kelvane"
reg() { env -u KELVANE_REGISTRY KELVANE_HOME="$TMP/kelvane" "$BUILD/tools/kelvane-reg" "$@" >/dev/null; }
reg set "$SOFTWARE\\Settings" InternetReferenceHost sz 127.0.0.1
for row in "ServiceType sz CDNSService" "Name sz DNS Service" "PortNumber dword $KELVANE_PORT" \
    "BindingOption dword 1" "SpecificBinding sz 127.0.0.1" "LoggingEnabled dword 0"; do
    read -r name kind value <<<"$row"
    reg set "$SOFTWARE\\Services\\DNS Service" "$name" "$kind" "$value"
done
# The DHCP service that every start makes stays off: it would serve the LAN.
for row in "ServiceType sz CDHCPService" "Name sz DHCP Service" "Enabled dword 0" "BindingOption dword 1" \
    "SpecificBinding sz 127.0.0.1"; do
    read -r name kind value <<<"$row"
    reg set "$SOFTWARE\\Services\\DHCP Service" "$name" "$kind" "$value"
done
lease="$SOFTWARE\\DHCP\\Leases\\10.0.0.5"
for row in "IPAddress sz 10.0.0.5" "MACAddress sz 00005E005301" "ComputerName sz printer" \
    "ClientStatus dword 2" "ScopeID dword 0" "TimeStamp dword $(date +%s)" "LeaseDuration dword 86400"; do
    read -r name kind value <<<"$row"
    reg set "$lease" "$name" "$kind" "$value"
done
start "$TMP/kelvane/engine.log" env -u KELVANE_REGISTRY KELVANE_HOME="$TMP/kelvane" "$BUILD/engine/kelvane-engine"

declare -A PORT_OF=([dnsmasq]=$DNSMASQ_PORT [kelvane]=$KELVANE_PORT)
for server in dnsmasq kelvane; do
    ok=""
    for _ in $(seq 50); do
        [ "$(answers "${PORT_OF[$server]}" printer)" = "10.0.0.5" ] && { ok=1; break; }
        sleep 0.2
    done
    [ -n "$ok" ] || { say "$server does not answer"; exit 1; }
    # The engine's first look-up of localhost fills its name cache.
    [ "$(answers "${PORT_OF[$server]}" localhost)" = "127.0.0.1" ] || { say "$server does not answer localhost"; exit 1; }
done

for name in "${NAMES[@]}"; do echo "$name A" >"$TMP/$name.queries"; done
RESULTS="$TMP/results"
: >"$RESULTS"
for repeat in $(seq "$repeats"); do
    for name in "${NAMES[@]}"; do
        for outstanding in "${OUTSTANDING[@]}"; do
            for server in dnsmasq kelvane; do
                load=$(cut -d' ' -f1 /proc/loadavg)
                out=$(dnsperf -s 127.0.0.1 -p "${PORT_OF[$server]}" -d "$TMP/$name.queries" -l "$duration" \
                    -q "$outstanding" -c 1 -t 2 2>&1)
                qps=$(awk '/Queries per second:/ {print $4}' <<<"$out")
                latency=$(awk '/Average Latency/ {print $4}' <<<"$out")
                lost=$(awk '/Queries lost:/ {print $3}' <<<"$out")
                echo "$repeat $name $outstanding $server ${qps:-0} ${latency:-0} ${lost:-?} $load" >>"$RESULTS"
                say "repeat $repeat, $name, $outstanding outstanding, $server: ${qps:-?} q/s (load $load)"
            done
        done
    done
done

python3 - "$RESULTS" "$repeats" "$duration" "$(nproc)" "$(git -C "$KELVANE_ROOT" rev-parse --short HEAD)" <<'PY'
import statistics, sys
from collections import defaultdict

path, repeats, duration, cores, commit = sys.argv[1:]
rows = defaultdict(list)
for line in open(path):
    _, name, outstanding, server, qps, latency, lost, load = line.split()
    rows[(name, int(outstanding), server)].append((float(qps), float(latency) * 1000, lost, float(load)))
print(f"Kelvane DNS benchmark, {cores} cores, engine {commit}; {repeats} repeats of {duration} s dnsperf runs;")
print("medians; latency in ms; load = the 1-minute load average at the start of the runs")
print(f"{'name':<10} {'out':>3} {'server':<8} {'q/s':>9} {'latency':>8} {'lost':>6} {'load':>6} "
      f"{'q/s ratio':>9} {'lat ratio':>9}")
for name in ("localhost", "printer"):
    for outstanding in (1, 20):
        base = rows[(name, outstanding, "dnsmasq")]
        for server in ("dnsmasq", "kelvane"):
            runs = rows[(name, outstanding, server)]
            qps = statistics.median(r[0] for r in runs)
            latency = statistics.median(r[1] for r in runs)
            load = statistics.median(r[3] for r in runs)
            lost = ",".join(r[2] for r in runs)
            ratio_q = qps / statistics.median(r[0] for r in base)
            ratio_l = latency / statistics.median(r[1] for r in base)
            print(f"{name:<10} {outstanding:>3} {server:<8} {qps:>9.0f} {latency:>8.3f} {lost:>6} {load:>6.2f} "
                  f"{ratio_q:>9.2f} {ratio_l:>9.2f}")
PY
