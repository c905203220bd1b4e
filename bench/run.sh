#!/usr/bin/env bash
# Benchmarks the engine's WWW proxy against squid and tinyproxy on 127.0.0.1, with nginx as the origin
# and wrk and curl as clients, and prints one table of medians. Run by hand; see bench/README.md.
set -uo pipefail

BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
KELVANE_ROOT=$(cd "$BENCH_DIR/.." && pwd)

usage() {
    cat <<EOF
Usage: bench/run.sh [-r REPEATS] [-d SECONDS] [-q] [-k] [-s REQUESTS]
  -r, --repeats N    repeat every measurement N times and report medians (default 3, at least 1)
  -d, --duration S   seconds each wrk run lasts (default 5)
  -q, --quick        one repeat of 2-second wrk runs, to try the set-up (figures are rough)
  -k, --keep         keep the temporary folder (configurations, logs) and print where it is
  -s, --syscalls N   also count the engines' system calls (strace -c -f) over N requests each
Environment: KELVANE_BUILD_DIR names an existing build folder to take the engine from (nothing is
built then); without it the engine is built in $KELVANE_ROOT/build. KELVANE_BASE_BUILD_DIR names a
second build (an older commit, say) that runs beside it as the target kelvane-base, or under the name
KELVANE_BASE_LABEL (kelvane-SOMETHING); KELVANE_BASE_NOTE, when set, says in the report what it is.
EOF
}

repeats="" duration="" quick=0 keep=0 syscall_requests=0
while [ $# -gt 0 ]; do
    case "$1" in
        -r | --repeats) repeats=${2:-}; shift 2 || { usage >&2; exit 2; } ;;
        -d | --duration) duration=${2:-}; shift 2 || { usage >&2; exit 2; } ;;
        -q | --quick) quick=1; shift ;;
        -k | --keep) keep=1; shift ;;
        -s | --syscalls) syscall_requests=${2:-}; shift 2 || { usage >&2; exit 2; } ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
if [ "$quick" -eq 1 ]; then
    repeats=${repeats:-1} duration=${duration:-2}
fi
repeats=${repeats:-3} duration=${duration:-5}
if ! [[ "$repeats" =~ ^[1-9][0-9]*$ && "$duration" =~ ^[1-9][0-9]*$ && "$syscall_requests" =~ ^[0-9]+$ ]]; then
    echo "bench: the repeats, the duration and the request count must be whole numbers" >&2
    exit 2
fi

IDLE_CONNECTIONS=1000
# Rows: "close" asks "Connection: close" (one request per connection, as the engine's HTTP/1.0 proxy
# serves every target then); "keep" lets the others keep the connection, so it is not comparable.
ROWS=(close:1 close:16 close:128 close:512 keep:16 keep:512)
SMALL_SIZE=1024
LARGE_SIZE=$((100 * 1024 * 1024))
# Every peer as packaged and with its logging off; the engine with its default logging and with the
# least logging it allows (service logging off; the history record is always written).
TARGETS=(direct squid squid-nolog tinyproxy tinyproxy-nolog kelvane kelvane-nolog)
# The second build's name in the tables; never one of the targets above, so never taken for a peer.
BASE_LABEL=${KELVANE_BASE_LABEL:-kelvane-base}
if ! [[ "$BASE_LABEL" =~ ^kelvane-[a-z0-9-]+$ ]] || [[ " ${TARGETS[*]} " == *" $BASE_LABEL "* ]]; then
    echo "bench: KELVANE_BASE_LABEL must be kelvane-SOMETHING (lower case), not one of ${TARGETS[*]}" >&2
    exit 2
fi
[ -n "${KELVANE_BASE_BUILD_DIR:-}" ] && TARGETS+=("$BASE_LABEL")
WWW_KEY='HKLM\SOFTWARE\Varn Software\Kelvane\Services\WWW Proxy server'
DNS_KEY='HKLM\SOFTWARE\Varn Software\Kelvane\Services\DNS Service'
SETTINGS_KEY='HKLM\SOFTWARE\Varn Software\Kelvane\Settings'
# The web cache neither stores nor serves copies, as squid runs with "cache deny all".
CACHE_KEY='HKLM\SOFTWARE\Varn Software\Kelvane\Cache'

say() { echo "bench: $*" >&2; }

# --- what the run needs -------------------------------------------------------------------------------

install_missing() {
    local missing=() tool
    declare -A package_of=([nginx]=nginx [wrk]=wrk [squid]=squid [tinyproxy]=tinyproxy [curl]=curl
                           [python3]=python3 [setsid]=util-linux [sha256sum]=coreutils [strace]=strace)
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

# start LOG PROGRAM...: a program in a session of its own, so that it and everything it forks stop
# together (the cleanup above stops them).
# shellcheck source=bench/bench_processes.sh
source "$BENCH_DIR/bench_processes.sh"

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

read -r ORIGIN_PORT PORTS <<<"$(free_ports ${#TARGETS[@]})"
declare -A PORT_OF
read -r -a port_list <<<"$PORTS"
for ((i = 1; i < ${#TARGETS[@]}; i++)); do
    PORT_OF[${TARGETS[$i]}]=${port_list[$((i - 1))]}
done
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
    ORIGIN_PID=$LAST_PID
    wait_for_port "$ORIGIN_PORT" "$LAST_PID" || { say "nginx did not start:"; cat "$TMP/nginx/error.log" >&2; exit 1; }
}

# --- peers --------------------------------------------------------------------------------------------

# start_squid NAME LOGGING: LOGGING "packaged" keeps squid's access log, "off" has none.
start_squid() {
    local name=$1 dir="$TMP/$1" access_log="daemon:$TMP/$1/access.log"
    [ "$2" = off ] && access_log=none
    mkdir -p "$dir"
    chown proxy:proxy "$dir" 2>/dev/null
    cat >"$dir/squid.conf" <<EOF
http_port 127.0.0.1:${PORT_OF[$name]}
http_access allow localhost
http_access deny all
cache deny all
cache_mem 0 MB
pinger_enable off
max_filedescriptors $(ulimit -n)
pid_filename $dir/squid.pid
cache_log $dir/cache.log
access_log $access_log
coredump_dir $dir
shutdown_lifetime 0 seconds
EOF
    start "$dir/out.log" squid -N -f "$dir/squid.conf"
    PID_OF[$name]=$LAST_PID
    wait_for_port "${PORT_OF[$name]}" "$LAST_PID" || fail "$name" "did not start: $(tail -n 1 "$dir/cache.log" 2>/dev/null)"
}

# start_tinyproxy NAME LOGGING: "packaged" is Debian's LogLevel Info; "off" logs critical errors only.
start_tinyproxy() {
    local name=$1 dir="$TMP/$1" user=nobody group=nogroup level=Info
    [ "$2" = off ] && level=Critical
    id tinyproxy >/dev/null 2>&1 && user=tinyproxy group=tinyproxy
    mkdir -p "$dir"
    chown "$user:$group" "$dir" 2>/dev/null
    cat >"$dir/tinyproxy.conf" <<EOF
User $user
Group $group
Port ${PORT_OF[$name]}
Listen 127.0.0.1
Timeout 600
MaxClients $((IDLE_CONNECTIONS * 2))
Allow 127.0.0.1
LogFile "$dir/tinyproxy.log"
LogLevel $level
PidFile "$dir/tinyproxy.pid"
EOF
    start "$dir/out.log" tinyproxy -d -c "$dir/tinyproxy.conf"
    PID_OF[$name]=$LAST_PID
    wait_for_port "${PORT_OF[$name]}" "$LAST_PID" || fail "$name" "did not start: $(tail -n 1 "$dir/out.log")"
}

# --- engine -------------------------------------------------------------------------------------------

build_engine() {
    [ -n "${ENGINE_BUILD:-}" ] && return 0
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

# start_engine NAME LOGGING [BUILD]: LOGGING "default" keeps the service log the packaged settings
# turn on, "off" sets its LoggingEnabled 0. The DNS service stays off: its port is fixed.
start_engine() {
    local name=$1 logging=$2 build=${3:-} home="$TMP/$1" reg
    if [ -z "$build" ]; then
        build_engine || return
        build=$ENGINE_BUILD
    fi
    reg="$build/tools/kelvane-reg"
    for program in "$reg" "$build/engine/kelvane-engine"; do
        [ -x "$program" ] || { fail "$name" "$program is missing"; return; }
    done
    mkdir -p "$home"
    # The engine's registry lives in its program folder here, never in the user's.
    if ! { engine_reg "$home" "$reg" import "$KELVANE_ROOT/tests/support/www_proxy_service.reg" &&
        engine_reg "$home" "$reg" set "$WWW_KEY" PortNumber dword "${PORT_OF[$name]}" &&
        { [ "$logging" = default ] || engine_reg "$home" "$reg" set "$WWW_KEY" LoggingEnabled dword 0; } &&
        engine_reg "$home" "$reg" set "$DNS_KEY" Enabled dword 0 &&
        engine_reg "$home" "$reg" set "$CACHE_KEY" CacheOptions dword 0 &&
        engine_reg "$home" "$reg" set "$SETTINGS_KEY" InternetReferenceHost sz 127.0.0.1; } >"$home/configure.log" 2>&1; then
        fail "$name" "configuration failed: $(tail -n 1 "$home/configure.log")"
        return
    fi
    start "$home/engine.log" env -u KELVANE_REGISTRY KELVANE_HOME="$home" "$build/engine/kelvane-engine"
    PID_OF[$name]=$LAST_PID
    wait_for_port "${PORT_OF[$name]}" "$LAST_PID" ||
        fail "$name" "did not listen on port ${PORT_OF[$name]}: $(tail -n 1 "$home/engine.log")"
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

# The CPU time (clock ticks, user and system) that the process tree of `pid` has used, its reaped
# children's included.
tree_ticks() {
    python3 "$BENCH_DIR/tree_cpu.py" "$1"
}

# The process whose CPU a target's requests cost: the proxy, or the origin for "direct".
cpu_pid() {
    [ "$1" = direct ] && { echo "$ORIGIN_PID"; return; }
    echo "${PID_OF[$1]}"
}

measure_small() {
    local target=$1 mode=$2 conns=$3 rep=$4 url absolute figures threads=$(($3 < 4 ? $3 : 4)) before after
    local close=0
    [ "$mode" = close ] && close=1
    if [ "$target" = direct ]; then
        url="$ORIGIN/small" absolute=""
    else
        url="http://127.0.0.1:${PORT_OF[$target]}/" absolute="$ORIGIN/small"
    fi
    before=$(tree_ticks "$(cpu_pid "$target")")
    figures=$(BENCH_URL=$absolute BENCH_CLOSE=$close wrk -t "$threads" -c "$conns" -d "${duration}s" --timeout 5s \
        -s "$BENCH_DIR/wrk_report.lua" "$url" 2>&1 | awk '$1 == "BENCH" { $1 = ""; print }')
    after=$(tree_ticks "$(cpu_pid "$target")")
    if [ -z "$figures" ]; then
        echo "note $target wrk gave no figures at $conns connections ($mode)" >>"$RAW"
        return
    fi
    # The 1-minute load average as the run ends, and the CPU seconds the target used in it.
    echo "small $target $mode $conns $rep $figures $(cut -d' ' -f1 /proc/loadavg)" \
        "$(awk -v t="$((after - before))" -v hz="$(getconf CLK_TCK)" 'BEGIN { print t / hz }')" >>"$RAW"
    say "  $target $mode ${conns}c: $(awk '{ printf "%.0f req/s, p50 %.3f ms, p99 %.3f ms", $1, $2 / 1000, $3 / 1000 }' <<<"$figures")"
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

# Counts the system calls of an engine (every thread) over `syscall_requests` requests, one at a time.
measure_syscalls() {
    local target=$1 trace="$TMP/strace.$1" tracer
    strace -c -f -q -o "$trace" -p "${PID_OF[$target]}" &
    tracer=$!
    sleep 1 # strace attaches to every thread before the first request
    python3 "$BENCH_DIR/sequential_get.py" "${PORT_OF[$target]}" "$ORIGIN/small" "$syscall_requests" >"$TMP/seq.out" 2>&1 ||
        echo "note $target sequential requests: $(tail -n 1 "$TMP/seq.out")" >>"$RAW"
    kill -INT "$tracer"
    wait "$tracer"
    awk -v target="$target" -v n="$syscall_requests" '
        $NF == "total" { total = $4 + 0 }
        $NF == "futex" { futex = $4 + 0 }
        END { printf "syscalls %s %d %d %d\n", target, n, total, futex }' "$trace" >>"$RAW"
    cp "$trace" "$TMP/strace-$target.txt"
}

measure_rss() {
    local target=$1 rep=$2 got rss held before
    got=$(python3 "$BENCH_DIR/idle_rss.py" "${PORT_OF[$target]}" "${PID_OF[$target]}" "$IDLE_CONNECTIONS" 2>"$TMP/rss.err") ||
        { echo "note $target idle connections failed: $(tail -n 1 "$TMP/rss.err")" >>"$RAW"; return; }
    read -r rss held before <<<"$got"
    echo "rss $target $rep $rss $held $IDLE_CONNECTIONS $before" >>"$RAW"
    say "  $target RSS with $IDLE_CONNECTIONS idle connections: $(awk '{ printf "%.1f MiB (%d held, %.1f MiB before)", $1 / 1024, $2, $3 / 1024 }' <<<"$got")"
}

# --- the run ------------------------------------------------------------------------------------------

start_origin
declare -A SUM_OF=([small]="$(sha256sum <"$TMP/www/small")" [large]="$(sha256sum <"$TMP/www/large")")
verify direct
[ "${STATUS[direct]}" = ok ] || { say "the origin itself fails: ${STATUS[direct]}"; exit 1; }

start_squid squid packaged
start_squid squid-nolog off
start_tinyproxy tinyproxy packaged
start_tinyproxy tinyproxy-nolog off
start_engine kelvane default
start_engine kelvane-nolog off
[ -n "${KELVANE_BASE_BUILD_DIR:-}" ] && start_engine "$BASE_LABEL" off "$(cd "$KELVANE_BASE_BUILD_DIR" && pwd)"
for target in "${TARGETS[@]:1}"; do
    [ -z "${STATUS[$target]:-}" ] && verify "$target"
done

measured=()
for target in "${TARGETS[@]}"; do
    echo "status $target ${STATUS[$target]}" >>"$RAW"
    [ "${STATUS[$target]}" = ok ] && measured+=("$target")
done
minutes=$(((repeats * ${#measured[@]} * (${#ROWS[@]} * (duration + 2) + 8) + 59) / 60))
say "measuring ${measured[*]}: $repeats repeats of ${duration}-second wrk runs, about $minutes min"

# Each figure is taken for every target in turn, so that the targets share the machine's load of the
# moment as evenly as the order allows.
for ((rep = 1; rep <= repeats; rep++)); do
    say "repeat $rep of $repeats"
    for row in "${ROWS[@]}"; do
        for target in "${measured[@]}"; do
            measure_small "$target" "${row%%:*}" "${row#*:}" "$rep"
        done
    done
    for target in "${measured[@]}"; do
        measure_large "$target" "$rep"
    done
    for target in "${measured[@]}"; do
        [ "$target" = direct ] || measure_rss "$target" "$rep"
    done
done

if [ "$syscall_requests" -gt 0 ]; then
    say "counting system calls over $syscall_requests requests"
    for target in "${measured[@]}"; do
        [[ $target == kelvane* ]] && measure_syscalls "$target"
    done
fi

engine_commit=$(git -C "$KELVANE_ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$KELVANE_ROOT" diff --quiet HEAD 2>/dev/null || engine_commit="$engine_commit (with local changes)"
echo
echo "Kelvane proxy benchmark, $(date '+%Y-%m-%d %H:%M %Z'), $(nproc) cores ($(grep -m 1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'))"
versions="nginx $(nginx -v 2>&1 | sed 's|.*nginx/||'), squid $(squid -v | sed -n 's/.*Version //p')"
versions="$versions, $(tinyproxy -v 2>&1), wrk $(wrk -v 2>&1 | head -n 1 | awk '{ print $2 }')"
echo "engine $engine_commit; $versions"
echo "repeats: $repeats, wrk runs of $duration s, wrk with up to 4 threads, $IDLE_CONNECTIONS idle connections"
if [ -n "${KELVANE_BASE_BUILD_DIR:-}" ]; then
    base_commit=$(git -C "$KELVANE_BASE_BUILD_DIR/.." rev-parse --short HEAD 2>/dev/null || echo "$KELVANE_BASE_BUILD_DIR")
    git -C "$KELVANE_BASE_BUILD_DIR/.." diff --quiet HEAD 2>/dev/null || base_commit="$base_commit (with local changes)"
    echo "$BASE_LABEL: $base_commit${KELVANE_BASE_NOTE:+; $KELVANE_BASE_NOTE}"
fi
echo
python3 "$BENCH_DIR/report.py" "$RAW"
