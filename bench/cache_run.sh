#!/usr/bin/env bash
# Benchmarks the engine's web cache against squid's on 127.0.0.1, with nginx as the origin: cache hits
# only, both caches warmed once. Requests/s for a cached 1 KiB object at 16 and 128 connections (wrk,
# "Connection: close": a new connection per request) and MB/s for a cached 100 MiB object (curl, one
# connection each), with the ratio to squid, the load average beside each figure, and the origin's
# access count before and after the measurements to show that neither proxy asked it. Run by hand,
# never by CI; see bench/README.md.
# Usage: bench/cache_run.sh [-r REPEATS] [-d SECONDS]   (KELVANE_BUILD_DIR: the build, default build/)
set -uo pipefail

BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bench/bench_processes.sh
source "$BENCH_DIR/bench_processes.sh"
bench_parse_options cache_run.sh "$@"
CONNECTIONS=(16 128)
TARGETS=(squid kelvane)
LARGE_SIZE=$((100 * 1024 * 1024))
WWW_KEY='HKLM\SOFTWARE\Varn Software\Kelvane\Services\WWW Proxy server'
DNS_KEY='HKLM\SOFTWARE\Varn Software\Kelvane\Services\DNS Service'
CACHE_KEY='HKLM\SOFTWARE\Varn Software\Kelvane\Cache'
SETTINGS_KEY='HKLM\SOFTWARE\Varn Software\Kelvane\Settings'
say() { echo "cache bench: $*" >&2; }

export PATH="$PATH:/usr/sbin:/sbin"
for tool in nginx squid wrk curl python3 setsid sha256sum; do
    command -v "$tool" >/dev/null 2>&1 || { say "$tool is missing (apt-get install nginx squid wrk curl python3)"; exit 1; }
done
bench_require_engine
ulimit -n "$(ulimit -Hn | sed 's/unlimited/65536/')" 2>/dev/null

bench_start_run kelvane-cache-bench
chmod 755 "$TMP" # squid's and nginx's workers run as their own users
read -r ORIGIN_PORT SQUID_PORT KELVANE_PORT <<<"$(python3 -c '
import socket
held = [socket.socket() for _ in range(3)]
for s in held: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in held))')"
declare -A PORT_OF=([squid]=$SQUID_PORT [kelvane]=$KELVANE_PORT)
ORIGIN="http://127.0.0.1:$ORIGIN_PORT"

# nginx: /small (1 KiB) and /large (100 MiB) of random bytes, dated a year back so that squid's
# heuristic freshness (a share of the age since the last modification) keeps them fresh for the run,
# as the engine's 60 days for types other than text/html do. Its access log counts what it is asked.
mkdir -p "$TMP/www" "$TMP/nginx" "$TMP/squid/cache" "$TMP/kelvane"
head -c 1024 /dev/urandom >"$TMP/www/small"
head -c "$LARGE_SIZE" /dev/urandom >"$TMP/www/large"
touch -d '1 year ago' "$TMP/www/small" "$TMP/www/large"
chmod 644 "$TMP/www/"*
chmod 755 "$TMP/www"
cat >"$TMP/nginx/nginx.conf" <<CONF
worker_processes 4;
pid $TMP/nginx/nginx.pid;
error_log $TMP/nginx/error.log;
events { worker_connections 8192; }
http {
    access_log $TMP/nginx/access.log;
    sendfile on;
    types { }
    default_type application/octet-stream;
    client_body_temp_path $TMP/nginx/body;
    proxy_temp_path $TMP/nginx/proxy;
    fastcgi_temp_path $TMP/nginx/fastcgi;
    uwsgi_temp_path $TMP/nginx/uwsgi;
    scgi_temp_path $TMP/nginx/scgi;
    server { listen 127.0.0.1:$ORIGIN_PORT; root $TMP/www; }
}
CONF
start "$TMP/nginx/out.log" nginx -p "$TMP/nginx" -e "$TMP/nginx/error.log" -c "$TMP/nginx/nginx.conf" -g 'daemon off;'
wait_for_port "$ORIGIN_PORT" || { say "nginx did not start"; exit 1; }
origin_count() { grep -c "GET /$1 " "$TMP/nginx/access.log"; }

# squid: its memory cache and a disk cache, both big enough for the two objects, and no access log
# (its faster configuration). The service name is the run's own: squid names its shared memory after
# it, and other squids run on this machine.
SQUID_NAME="kelvanebench$$"
chown proxy:proxy "$TMP/squid" "$TMP/squid/cache" 2>/dev/null
cat >"$TMP/squid/squid.conf" <<CONF
http_port 127.0.0.1:$SQUID_PORT
http_access allow localhost
http_access deny all
cache_mem 512 MB
maximum_object_size_in_memory 128 MB
maximum_object_size 128 MB
cache_dir ufs $TMP/squid/cache 1024 16 256
pinger_enable off
dns_nameservers 127.0.0.1
max_filedescriptors $(ulimit -n)
pid_filename $TMP/squid/squid.pid
cache_log $TMP/squid/cache.log
access_log none
cache_store_log none
coredump_dir $TMP/squid
shutdown_lifetime 0 seconds
CONF
squid -N -n "$SQUID_NAME" -z -f "$TMP/squid/squid.conf" >"$TMP/squid/z.log" 2>&1 ||
    { say "squid -z failed: $(tail -n 2 "$TMP/squid/z.log")"; exit 1; }
start "$TMP/squid/out.log" squid -N -n "$SQUID_NAME" -f "$TMP/squid/squid.conf"
wait_for_port "$SQUID_PORT" || { say "squid did not start: $(tail -n 2 "$TMP/squid/cache.log")"; exit 1; }

# kelvane: the tests' WWW proxy configuration, the WWW proxy's service log off (its least logging), the DNS
# service off (its port is fixed), and a cache limit that holds the large object.
reg() { env -u KELVANE_REGISTRY KELVANE_HOME="$TMP/kelvane" "$BUILD/tools/kelvane-reg" "$@" >/dev/null; }
reg import "$KELVANE_ROOT/tests/support/www_proxy_service.reg" &&
    reg set "$WWW_KEY" PortNumber dword "$KELVANE_PORT" &&
    reg set "$WWW_KEY" LoggingEnabled dword 0 &&
    reg set "$DNS_KEY" Enabled dword 0 &&
    reg set "$SETTINGS_KEY" InternetReferenceHost sz 127.0.0.1 &&
    reg set "$CACHE_KEY" MaxSize dword 1024 || { say "the engine's configuration failed"; exit 1; }
start "$TMP/kelvane/engine.log" env -u KELVANE_REGISTRY KELVANE_HOME="$TMP/kelvane" "$BUILD/engine/kelvane-engine"
wait_for_port "$KELVANE_PORT" || { say "the engine did not listen: $(tail -n 3 "$TMP/kelvane/engine.log")"; exit 1; }

# Warming: one fetch of each object through each proxy stores it; a second must be a hit, intact.
# A hit is what each proxy says it is: squid's X-Cache header, the engine's status line of a cached copy.
declare -A HIT_MARK=([squid]="X-Cache: HIT" [kelvane]="HTTP/1.0 200 Document Follows")
for target in "${TARGETS[@]}"; do
    for name in small large; do
        curl -s --max-time 300 -x "127.0.0.1:${PORT_OF[$target]}" -o /dev/null "$ORIGIN/$name" ||
            { say "$target: the first fetch of /$name failed"; exit 1; }
        # The engine adds the entry once it has seen the origin's close, which may come after curl's end.
        for ((tries = 0; tries < 50; tries++)); do
            curl -s --max-time 300 -x "127.0.0.1:${PORT_OF[$target]}" -D "$TMP/head" -o "$TMP/body" "$ORIGIN/$name"
            grep -q "^${HIT_MARK[$target]}" "$TMP/head" && break
            sleep 0.2
        done
        grep -q "^${HIT_MARK[$target]}" "$TMP/head" || { say "$target: /$name is not answered from its cache"; exit 1; }
        cmp -s "$TMP/body" "$TMP/www/$name" || { say "$target: the cached /$name differs from the origin's"; exit 1; }
    done
done
ASKED_BEFORE="$(origin_count small) $(origin_count large)"

# Every figure for both proxies in turn within a repeat; medians over the repeats.
RAW="$TMP/raw.txt"
: >"$RAW"
for ((round = 1; round <= repeats; round++)); do
    say "round $round of $repeats"
    for connections in "${CONNECTIONS[@]}"; do
        for target in "${TARGETS[@]}"; do
            figures=$(BENCH_URL="$ORIGIN/small" BENCH_CLOSE=1 wrk -t 4 -c "$connections" -d "${duration}s" --timeout 5s \
                -s "$BENCH_DIR/wrk_report.lua" "http://127.0.0.1:${PORT_OF[$target]}/" 2>&1 |
                awk '$1 == "BENCH" { $1 = ""; print }')
            read -r rate _ _ requests connect_errors read_errors write_errors status_errors timeouts <<<"$figures"
            echo "$target small$connections ${rate:-0} $(cut -d' ' -f1 /proc/loadavg)" \
                "$((${status_errors:-0} + ${timeouts:-0} + ${connect_errors:-0} + ${write_errors:-0})) ${requests:-0}" >>"$RAW"
            say "  $target ${connections}c: ${rate:-0} req/s"
        done
    done
    for target in "${TARGETS[@]}"; do
        speed=$(curl -s --max-time 300 -x "127.0.0.1:${PORT_OF[$target]}" -o /dev/null -w '%{speed_download}' "$ORIGIN/large")
        echo "$target large $(python3 -c "print(round(${speed:-0} / 1e6, 1))") $(cut -d' ' -f1 /proc/loadavg) 0 1" >>"$RAW"
        say "  $target large: $speed B/s"
    done
done
ASKED_AFTER="$(origin_count small) $(origin_count large)"

echo "Kelvane web cache benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores;" \
    "engine $(git -C "$KELVANE_ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown);" \
    "squid $(squid -v | sed -n 's/.*Version //p'), nginx $(nginx -v 2>&1 | sed 's|.*nginx/||')"
echo "repeats: $repeats, wrk runs of $duration s with 4 threads and Connection: close; origin asked" \
    "(small, large): $ASKED_BEFORE after warming, $ASKED_AFTER after the measurements"
python3 - "$RAW" <<'EOF'
import statistics, sys
figures = {}
for line in open(sys.argv[1]):
    target, figure, value, load, errors, requests = line.split()
    figures.setdefault((target, figure), []).append((float(value), float(load), int(errors), int(requests)))
rows = [("small16", "1 KiB req/s @16"), ("small128", "1 KiB req/s @128"), ("large", "100 MiB MB/s")]
print(f"{'figure':18} {'squid':>9} {'load':>6} {'kelvane':>9} {'load':>6} {'kelvane/squid':>14}")
for figure, title in rows:
    median = {t: statistics.median(v for v, _, _, _ in figures[(t, figure)]) for t in ("squid", "kelvane")}
    # The 1-minute load average as each run ended: the least and the most over the repeats.
    loads = {t: f"{min(s[1] for s in figures[(t, figure)]):.0f}-{max(s[1] for s in figures[(t, figure)]):.0f}"
             for t in ("squid", "kelvane")}
    print(f"{title:18} {median['squid']:9.1f} {loads['squid']:>6} {median['kelvane']:9.1f} {loads['kelvane']:>6}"
          f" {median['kelvane'] / median['squid']:14.2f}")
for (target, figure), samples in sorted(figures.items()):
    errors, requests = sum(s[2] for s in samples), sum(s[3] for s in samples)
    if errors:
        print(f"note: {target} {figure}: {errors} failed of {requests} requests")
EOF
