#!/usr/bin/env bash
# Benchmarks the engine's SOCKS proxy against dante-server on 127.0.0.1, with nginx as the origin:
# SOCKS 5 sessions per second (greeting, CONNECT, a 1 KiB reply, close) at 1, 16 and 128 concurrent
# clients with socks_load.py, and MB/s of one 100 MiB stream with curl --socks5. Prints one table of
# medians with the ratio to dante. Run by hand, never by CI; see bench/README.md.
# Usage: bench/socks_run.sh [-r REPEATS] [-d SECONDS]   (KELVANE_BUILD_DIR: the build, default build/)
set -uo pipefail

BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/bench_processes.sh
source "$BENCH_DIR/bench_processes.sh"
bench_parse_options socks_run.sh "$@"
CONCURRENCY=(1 16 128)
SOCKS_KEY='HKLM\SOFTWARE\Varn Software\Kelvane\Services\SOCKS Proxy server'
SETTINGS_KEY='HKLM\SOFTWARE\Varn Software\Kelvane\Settings'
say() { echo "socks bench: $*" >&2; }

for tool in nginx danted curl python3 setsid; do
    command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] ||
        { say "$tool is missing (apt-get install nginx dante-server curl python3)"; exit 1; }
done
bench_require_engine

bench_start_run kelvane-socks-bench
chmod 755 "$TMP"
read -r ORIGIN_PORT DANTE_PORT KELVANE_PORT <<<"$(python3 -c '
import socket
held = [socket.socket() for _ in range(3)]
for s in held: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in held))')"

# nginx: /small (1 KiB) and /large (100 MiB) of random bytes.
mkdir -p "$TMP/www" "$TMP/nginx" "$TMP/dante" "$TMP/kelvane"
head -c 1024 /dev/urandom >"$TMP/www/small"
head -c $((100 * 1024 * 1024)) /dev/urandom >"$TMP/www/large"
chmod 644 "$TMP/www/"*
cat >"$TMP/nginx/nginx.conf" <<CONF
worker_processes 4;
pid $TMP/nginx/nginx.pid;
error_log $TMP/nginx/error.log;
events { worker_connections 8192; }
http {
    access_log off;
    sendfile on;
    default_type application/octet-stream;
    client_body_temp_path $TMP/nginx/body;
    proxy_temp_path $TMP/nginx/proxy;
    fastcgi_temp_path $TMP/nginx/fastcgi;
    uwsgi_temp_path $TMP/nginx/uwsgi;
    scgi_temp_path $TMP/nginx/scgi;
    server { listen 127.0.0.1:$ORIGIN_PORT; root $TMP/www; }
}
CONF
start "$TMP/nginx/out.log" nginx -p "$TMP/nginx" -c "$TMP/nginx/nginx.conf" -g 'daemon off;'
wait_for_port "$ORIGIN_PORT" || { say "nginx did not start"; exit 1; }

# dante: its own loop-back configuration, no authentication, no logging but errors.
cat >"$TMP/dante/danted.conf" <<CONF
logoutput: $TMP/dante/danted.log
errorlog: $TMP/dante/danted.err
internal: 127.0.0.1 port = $DANTE_PORT
external: 127.0.0.1
clientmethod: none
socksmethod: none
user.privileged: root
user.unprivileged: nobody
client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }
socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }
CONF
start "$TMP/dante/out.log" danted -f "$TMP/dante/danted.conf" -p "$TMP/dante/danted.pid"
wait_for_port "$DANTE_PORT" || { say "dante did not start: $(tail -n 3 "$TMP/dante/out.log")"; exit 1; }

# kelvane: one SOCKS service on the loop-back, its log off.
reg() { env -u KELVANE_REGISTRY KELVANE_HOME="$TMP/kelvane" "$BUILD/tools/kelvane-reg" "$@" >/dev/null; }
reg set "$SETTINGS_KEY" InternetReferenceHost sz 127.0.0.1
for row in "ServiceType sz CSOCKSService" "Name sz SOCKS Proxy server" "PortNumber dword $KELVANE_PORT" \
    "BindingOption dword 1" "SpecificBinding sz 127.0.0.1" "LoggingEnabled dword 0"; do
    read -r name kind value <<<"$row"
    reg set "$SOCKS_KEY" "$name" "$kind" "$value"
done
# The DNS service that every start makes stays off: it would answer on the LAN's interfaces.
for row in "ServiceType sz CDNSService" "Name sz DNS Service" "Enabled dword 0" "BindingOption dword 1" \
    "SpecificBinding sz 127.0.0.1"; do
    read -r name kind value <<<"$row"
    reg set 'HKLM\SOFTWARE\Varn Software\Kelvane\Services\DNS Service' "$name" "$kind" "$value"
done
# So does the DHCP service: it would serve the LAN.
for row in "ServiceType sz CDHCPService" "Name sz DHCP Service" "Enabled dword 0" "BindingOption dword 1" \
    "SpecificBinding sz 127.0.0.1"; do
    read -r name kind value <<<"$row"
    reg set 'HKLM\SOFTWARE\Varn Software\Kelvane\Services\DHCP Service' "$name" "$kind" "$value"
done
start "$TMP/kelvane/engine.log" env -u KELVANE_REGISTRY KELVANE_HOME="$TMP/kelvane" "$BUILD/engine/kelvane-engine"
wait_for_port "$KELVANE_PORT" || { say "the engine did not listen: $(tail -n 3 "$TMP/kelvane/engine.log")"; exit 1; }

declare -A PORT_OF=([dante]=$DANTE_PORT [kelvane]=$KELVANE_PORT)
for target in dante kelvane; do
    got=$(curl -s --max-time 60 --socks5 "127.0.0.1:${PORT_OF[$target]}" "http://127.0.0.1:$ORIGIN_PORT/large" |
        sha256sum | cut -d' ' -f1)
    [ "$got" = "$(sha256sum <"$TMP/www/large" | cut -d' ' -f1)" ] || { say "$target delivered /large damaged"; exit 1; }
done

# Every figure for both targets in turn within a repeat; medians over the repeats.
RAW="$TMP/raw.txt"
: >"$RAW"
for ((round = 1; round <= repeats; round++)); do
    say "round $round of $repeats"
    for clients in "${CONCURRENCY[@]}"; do
        for target in dante kelvane; do
            read -r rate errors <<<"$(python3 "$BENCH_DIR/socks_load.py" "${PORT_OF[$target]}" "$ORIGIN_PORT" /small \
                "$clients" "$duration")"
            echo "$target sessions$clients $rate $errors" >>"$RAW"
        done
    done
    for target in dante kelvane; do
        speed=$(curl -s --max-time 120 --socks5 "127.0.0.1:${PORT_OF[$target]}" -o /dev/null -w '%{speed_download}' \
            "http://127.0.0.1:$ORIGIN_PORT/large")
        echo "$target stream $(python3 -c "print(round($speed / 1e6, 1))") 0" >>"$RAW"
    done
done

python3 - "$RAW" <<'EOF'
import statistics, sys
figures = {}
for line in open(sys.argv[1]):
    target, figure, value, errors = line.split()
    figures.setdefault((target, figure), []).append((float(value), int(errors)))
columns = ["sessions1", "sessions16", "sessions128", "stream"]
titles = {"sessions1": "sessions/s @1", "sessions16": "sessions/s @16", "sessions128": "sessions/s @128",
          "stream": "MB/s 100 MiB"}
median = {key: statistics.median(v for v, _ in values) for key, values in figures.items()}
print("| target | " + " | ".join(titles[c] for c in columns) + " |")
print("|---|" + "---|" * len(columns))
for target in ("dante", "kelvane"):
    print(f"| {target} | " + " | ".join(f"{median[(target, c)]:.0f}" if c != "stream" else f"{median[(target, c)]:.1f}"
                                       for c in columns) + " |")
print("| kelvane / dante | " + " | ".join(f"{median[('kelvane', c)] / median[('dante', c)]:.2f}" for c in columns) + " |")
errors = {key: sum(e for _, e in values) for key, values in figures.items() if any(e for _, e in values)}
for (target, figure), count in sorted(errors.items()):
    print(f"note: {target} {titles[figure]}: {count} failed sessions")
EOF
