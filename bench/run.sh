#!/usr/bin/env bash
# Benchmarks the engine's WWW proxy against squid and tinyproxy on 127.0.0.1, with nginx as the origin
# and wrk and curl as clients, and prints one table of medians. Run by hand; see bench/README.md.
set -uo pipefail

BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
KELVANE_ROOT=$(cd "$BENCH_DIR/.." && pwd)

usage() {
    cat <<EOF
Usage: bench/run.sh [-r REPEATS] [-d SECONDS] [-q] [-k]
  -r, --repeats N    repeat every measurement N times and report medians (default 3, at least 1)
  -d, --duration S   seconds each wrk run lasts (default 5)
  -q, --quick        one repeat of 2-second wrk runs, to try the set-up (figures are rough)
  -k, --keep         keep the temporary folder (configurations, logs) and print where it is
  -c, --close        every wrk request asks "Connection: close": a new connection per request
Environment: KELVANE_BUILD_DIR names an existing build folder to take the engine from (nothing is
built then); without it the engine is built in $KELVANE_ROOT/build.
EOF
}

repeats="" duration="" quick=0 keep=0 close=0
while [ $# -gt 0 ]; do
    case "$1" in
        -r | --repeats) repeats=${2:-}; shift 2 || { usage >&2; exit 2; } ;;
        -d | --duration) duration=${2:-}; shift 2 || { usage >&2; exit 2; } ;;
        -q | --quick) quick=1; shift ;;
        -k | --keep) keep=1; shift ;;
        -c | --close) close=1; shift ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
if [ "$quick" -eq 1 ]; then
    repeats=${repeats:-1} duration=${duration:-2}
fi
repeats=${repeats:-3} duration=${duration:-5}
if ! [[ "$repeats" =~ ^[1-9][0-9]*$ && "$duration" =~ ^[1-9][0-9]*$ ]]; then
    echo "bench: the repeats and the duration must be positive whole numbers" >&2
    exit 2
fi

IDLE_CONNECTIONS=1000
CONNECTION_COUNTS=(1 16 128 512)
SMALL_SIZE=1024
LARGE_SIZE=$((100 * 1024 * 1024))
TARGETS=(direct squid tinyproxy kelvane)
WWW_KEY='HKLM\SOFTWARE\Varn Software\Kelvane\Services\WWW Proxy server'
SETTINGS_KEY='HKLM\SOFTWARE\Varn Software\Kelvane\Settings'

say() { echo "bench: $*" >&2; }

# --- what the run needs -------------------------------------------------------------------------------

install_missing() {
    local missing=() tool
    declare -A package_of=([nginx]=nginx [wrk]=wrk [squid]=squid [tinyproxy]=tinyproxy [curl]=curl
                           [python3]=python3 [setsid]=util-linux [sha256sum]=coreutils)
    for tool in "${!package_of[@]}"; do
        command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || missing+=("${package_of[$tool]}")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        say "missing: ${missing[*]}; install them as root: apt-get install -y ${missing[*]}"
        exit 1
    fi
    say "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get install -y -q "${missing[@]}" >&2 || { apt-get update -q >&2 && apt-get install -y -q "${missing[@]}" >&2; } ||
        { say "could not install ${missing[*]}"; exit 1; }
}

export PATH="$PATH:/usr/sbin:/sbin"
install_missing

# Every client, proxy and idle connection needs a descriptor; the idle test alone opens 1000 a side.
hard_limit=$(ulimit -Hn)
[ "$hard_limit" = unlimited ] && hard_limit=65536
ulimit -n "$((hard_limit < 65536 ? hard_limit : 65536))"
if [ "$(ulimit -n)" -lt $((IDLE_CONNECTIONS + 200)) ]; then
    say "the descriptor limit $(ulimit -n) is too low for $IDLE_CONNECTIONS idle connections"
    exit 1
fi

# --- processes the run started, stopped on every way out ----------------------------------------------

TMP=$(mktemp -d /tmp/kelvane-bench.XXXXXX)
chmod 755 "$TMP" # the proxies' and the origin's workers run as their own users
STARTED=()

cleanup() {
    local pid tries
    for pid in "${STARTED[@]}"; do
        kill -TERM -- "-$pid" 2>/dev/null
    done
    for pid in "${STARTED[@]}"; do
        for ((tries = 0; tries < 50; tries++)); do
            kill -0 -- "-$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL -- "-$pid" 2>/dev/null
    done
    if [ "$keep" -eq 1 ]; then
        say "kept $TMP"
    else
        rm -rf "$TMP"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts a program in a session of its own, so that it and everything it forks stop together.
start() {
    local log=$1
    shift
    setsid "$@" >"$log" 2>&1 </dev/null &
    LAST_PID=$!
    STARTED+=("$LAST_PID")
}

# Waits until something accepts connections on the port; fails when the process ends first.
wait_for_port() {
    local port=$1 pid=$2 tries
    for ((tries = 0; tries < 200; tries++)); do
        kill -0 "$pid" 2>/dev/null || return 1
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

free_ports() {
    python3 - "$1" <<'EOF'
import socket, sys
held = [socket.socket() for _ in range(int(sys.argv[1]))]
for s in held:
    s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in held))
EOF
}

read -r ORIGIN_PORT SQUID_PORT TINYPROXY_PORT KELVANE_PORT <<<"$(free_ports 4)"
declare -A PORT_OF=([squid]=$SQUID_PORT [tinyproxy]=$TINYPROXY_PORT [kelvane]=$KELVANE_PORT)
declare -A PID_OF STATUS
ORIGIN="http://127.0.0.1:$ORIGIN_PORT"
RAW="$TMP/raw.txt"
: >"$RAW"

fail() {
    STATUS[$1]="FAILED ($2)"
    say "$1: ${STATUS[$1]}"
}

# --- origin -------------------------------------------------------------------------------------------

start_origin() {
    mkdir -p "$TMP/www" "$TMP/nginx"
    head -c "$SMALL_SIZE" /dev/urandom >"$TMP/www/small"
    head -c "$LARGE_SIZE" /dev/urandom >"$TMP/www/large"
    chmod 644 "$TMP/www/small" "$TMP/www/large"
    chmod 755 "$TMP/www"
    cat >"$TMP/nginx/nginx.conf" <<EOF
worker_processes 4;
pid $TMP/nginx/nginx.pid;
error_log $TMP/nginx/error.log;
events { worker_connections 8192; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 1000000;
    types { }
    default_type application/octet-stream;
    client_body_temp_path $TMP/nginx/body;
    proxy_temp_path $TMP/nginx/proxy;
    fastcgi_temp_path $TMP/nginx/fastcgi;
    uwsgi_temp_path $TMP/nginx/uwsgi;
    scgi_temp_path $TMP/nginx/scgi;
    server {
        listen 127.0.0.1:$ORIGIN_PORT;
        root $TMP/www;
    }
}
EOF
    start "$TMP/nginx/out.log" nginx -p "$TMP/nginx" -e "$TMP/nginx/error.log" -c "$TMP/nginx/nginx.conf" \
        -g 'daemon off;'
    wait_for_port "$ORIGIN_PORT" "$LAST_PID" || { say "nginx did not start:"; cat "$TMP/nginx/error.log" >&2; exit 1; }
}

# --- peers --------------------------------------------------------------------------------------------

start_squid() {
    local dir="$TMP/squid"
    mkdir -p "$dir"
    chown proxy:proxy "$dir" 2>/dev/null
    cat >"$dir/squid.conf" <<EOF
http_port 127.0.0.1:$SQUID_PORT
http_access allow localhost
http_access deny all
cache deny all
cache_mem 0 MB
pinger_enable off
max_filedescriptors $(ulimit -n)
pid_filename $dir/squid.pid
cache_log $dir/cache.log
access_log daemon:$dir/access.log
coredump_dir $dir
shutdown_lifetime 0 seconds
EOF
    start "$dir/out.log" squid -N -f "$dir/squid.conf"
    PID_OF[squid]=$LAST_PID
    wait_for_port "$SQUID_PORT" "$LAST_PID" || fail squid "did not start: $(tail -n 1 "$dir/cache.log" 2>/dev/null)"
}

start_tinyproxy() {
    local dir="$TMP/tinyproxy" user=nobody group=nogroup
    id tinyproxy >/dev/null 2>&1 && user=tinyproxy group=tinyproxy
    mkdir -p "$dir"
    chown "$user:$group" "$dir" 2>/dev/null
    cat >"$dir/tinyproxy.conf" <<EOF
User $user
Group $group
Port $TINYPROXY_PORT
Listen 127.0.0.1
Timeout 600
MaxClients $((IDLE_CONNECTIONS * 2))
Allow 127.0.0.1
LogFile "$dir/tinyproxy.log"
LogLevel Info
PidFile "$dir/tinyproxy.pid"
EOF
    start "$dir/out.log" tinyproxy -d -c "$dir/tinyproxy.conf"
    PID_OF[tinyproxy]=$LAST_PID
    wait_for_port "$TINYPROXY_PORT" "$LAST_PID" || fail tinyproxy "did not start: $(tail -n 1 "$dir/out.log")"
}

# --- engine -------------------------------------------------------------------------------------------

build_engine() {
    if [ -n "${KELVANE_BUILD_DIR:-}" ]; then
        ENGINE_BUILD=$(cd "$KELVANE_BUILD_DIR" 2>/dev/null && pwd) || { fail kelvane "no build folder $KELVANE_BUILD_DIR"; return 1; }
        return 0
    fi
    ENGINE_BUILD="$KELVANE_ROOT/build"
    # shellcheck source=/dev/null
    source "$KELVANE_ROOT/scripts/setup.sh"
    kelvane_install_packages >&2 || { fail kelvane "build tools missing"; return 1; }
    say "building the engine in $ENGINE_BUILD"
    { cmake -S "$KELVANE_ROOT" -B "$ENGINE_BUILD" -G Ninja &&
        cmake --build "$ENGINE_BUILD" -j 4 --target kelvane-engine kelvane-reg; } >"$TMP/build.log" 2>&1 ||
        { tail -n 20 "$TMP/build.log" >&2; fail kelvane "build failed"; return 1; }
}

engine_reg() {
    local home=$1 reg=$2
    shift 2
    env -u KELVANE_REGISTRY KELVANE_HOME="$home" "$reg" "$@"
}

start_engine() {
    local home="$TMP/kelvane" reg
    build_engine || return
    reg="$ENGINE_BUILD/tools/kelvane-reg"
    for program in "$reg" "$ENGINE_BUILD/engine/kelvane-engine"; do
        [ -x "$program" ] || { fail kelvane "$program is missing"; return; }
    done
    mkdir -p "$home"
    # The engine's registry lives in its program folder here, never in the user's.
    if ! { engine_reg "$home" "$reg" import "$KELVANE_ROOT/packaging/kelvane-default.reg" &&
        engine_reg "$home" "$reg" set "$WWW_KEY" PortNumber dword "$KELVANE_PORT" &&
        engine_reg "$home" "$reg" set "$WWW_KEY" LoggingEnabled dword 0 &&
        engine_reg "$home" "$reg" set "$SETTINGS_KEY" InternetReferenceHost sz 127.0.0.1; } >"$home/configure.log" 2>&1; then
        fail kelvane "configuration failed: $(tail -n 1 "$home/configure.log")"
        return
    fi
    start "$home/engine.log" env -u KELVANE_REGISTRY KELVANE_HOME="$home" "$ENGINE_BUILD/engine/kelvane-engine"
    PID_OF[kelvane]=$LAST_PID
    wait_for_port "$KELVANE_PORT" "$LAST_PID" ||
        fail kelvane "did not listen on port $KELVANE_PORT: $(tail -n 1 "$home/engine.log")"
}

# --- checks and measurements --------------------------------------------------------------------------

proxy_option() {
    [ "$1" = direct ] && return
    echo "--proxy http://127.0.0.1:${PORT_OF[$1]}"
}

# Fetches both files once through the target and compares them with the origin's copies.
verify() {
    local target=$1 name got code size
    for name in small large; do
        # shellcheck disable=SC2046
        got=$(curl -sS $(proxy_option "$target") --max-time 120 -o "$TMP/verify.body" \
            -w '%{http_code} %{size_download}' "$ORIGIN/$name" 2>"$TMP/verify.err") ||
            { fail "$target" "curl for /$name: $(head -n 1 "$TMP/verify.err")"; return; }
        read -r code size <<<"$got"
        [ "$code" = 200 ] || { fail "$target" "HTTP $code for /$name"; return; }
        [ "$size" = "$(stat -c %s "$TMP/www/$name")" ] ||
            { fail "$target" "/$name came with $size bytes, not $(stat -c %s "$TMP/www/$name")"; return; }
        [ "$(sha256sum <"$TMP/verify.body")" = "${SUM_OF[$name]}" ] ||
            { fail "$target" "/$name arrived with other content"; return; }
    done
    STATUS[$target]=ok
}

measure_small() {
    local target=$1 conns=$2 rep=$3 url absolute figures threads=$(($2 < 4 ? $2 : 4))
    if [ "$target" = direct ]; then
        url="$ORIGIN/small" absolute=""
    else
        url="http://127.0.0.1:${PORT_OF[$target]}/" absolute="$ORIGIN/small"
    fi
    figures=$(BENCH_URL=$absolute BENCH_CLOSE=$close wrk -t "$threads" -c "$conns" -d "${duration}s" --timeout 5s \
        -s "$BENCH_DIR/wrk_report.lua" "$url" 2>&1 | awk '$1 == "BENCH" { $1 = ""; print }')
    if [ -z "$figures" ]; then
        echo "note $target wrk gave no figures at $conns connections" >>"$RAW"
        return
    fi
    echo "small $target $conns $rep $figures" >>"$RAW"
    say "  $target ${conns}c: $(awk '{ printf "%.0f req/s, p50 %.3f ms, p99 %.3f ms", $1, $2 / 1000, $3 / 1000 }' <<<"$figures")"
}

measure_large() {
    local target=$1 rep=$2 got speed size
    # shellcheck disable=SC2046
    got=$(curl -sS $(proxy_option "$target") --max-time 300 -o /dev/null \
        -w '%{speed_download} %{size_download}' "$ORIGIN/large" 2>/dev/null)
    read -r speed size <<<"$got"
    if [ "${size:-0}" != "$LARGE_SIZE" ]; then
        echo "note $target the large file came incomplete (${size:-0} bytes) once" >>"$RAW"
        return
    fi
    echo "large $target $rep $speed" >>"$RAW"
    say "  $target large: $(awk '{ printf "%.0f MB/s", $1 / 1e6 }' <<<"$speed")"
}

measure_rss() {
    local target=$1 rep=$2 got
    got=$(python3 "$BENCH_DIR/idle_rss.py" "${PORT_OF[$target]}" "${PID_OF[$target]}" "$IDLE_CONNECTIONS" 2>"$TMP/rss.err") ||
        { echo "note $target idle connections failed: $(tail -n 1 "$TMP/rss.err")" >>"$RAW"; return; }
    echo "rss $target $rep $got $IDLE_CONNECTIONS" >>"$RAW"
    say "  $target RSS with $IDLE_CONNECTIONS idle connections: $(awk '{ printf "%.1f MiB (%d held)", $1 / 1024, $2 }' <<<"$got")"
}

# --- the run ------------------------------------------------------------------------------------------

start_origin
declare -A SUM_OF=([small]="$(sha256sum <"$TMP/www/small")" [large]="$(sha256sum <"$TMP/www/large")")
verify direct
[ "${STATUS[direct]}" = ok ] || { say "the origin itself fails: ${STATUS[direct]}"; exit 1; }

start_squid
start_tinyproxy
start_engine
for target in squid tinyproxy kelvane; do
    [ -z "${STATUS[$target]:-}" ] && verify "$target"
done

measured=()
for target in "${TARGETS[@]}"; do
    echo "status $target ${STATUS[$target]}" >>"$RAW"
    [ "${STATUS[$target]}" = ok ] && measured+=("$target")
done
minutes=$(((repeats * ${#measured[@]} * (${#CONNECTION_COUNTS[@]} * (duration + 1) + 8) + 59) / 60))
say "measuring ${measured[*]}: $repeats repeats of ${duration}-second wrk runs, about $minutes min"

# Each figure is taken for every target in turn, so that the targets share the machine's load of the
# moment as evenly as the order allows.
for ((rep = 1; rep <= repeats; rep++)); do
    say "repeat $rep of $repeats"
    for conns in "${CONNECTION_COUNTS[@]}"; do
        for target in "${measured[@]}"; do
            measure_small "$target" "$conns" "$rep"
        done
    done
    for target in "${measured[@]}"; do
        measure_large "$target" "$rep"
    done
    for target in "${measured[@]}"; do
        [ "$target" = direct ] || measure_rss "$target" "$rep"
    done
done

engine_commit=$(git -C "$KELVANE_ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$KELVANE_ROOT" diff --quiet HEAD 2>/dev/null || engine_commit="$engine_commit (with local changes)"
echo
echo "Kelvane proxy benchmark, $(date '+%Y-%m-%d %H:%M %Z'), $(nproc) cores ($(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'))"
versions="nginx $(nginx -v 2>&1 | sed 's|.*nginx/||'), squid $(squid -v | sed -n 's/.*Version //p')"
versions="$versions, $(tinyproxy -v 2>&1), wrk $(wrk -v 2>&1 | head -n 1 | awk '{ print $2 }')"
echo "engine $engine_commit; $versions"
echo "repeats: $repeats, wrk runs of $duration s, wrk with up to 4 threads, $IDLE_CONNECTIONS idle connections"
if [[ $close == 1 ]]; then
    echo "every wrk request asks \"Connection: close\": one connection per request for every target"
fi
echo
python3 "$BENCH_DIR/report.py" "$RAW"
