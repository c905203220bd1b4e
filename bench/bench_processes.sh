# Sourced by the benchmarks that start servers of their own: their common options and checks, a
# temporary folder for the run and the processes started in it, each in a session of its own so that
# it and everything it forks stop together when the script ends.
# The sourcing script sets BENCH_DIR (its folder) first.
KELVANE_ROOT=$(cd "$BENCH_DIR/.." && pwd)
BUILD=${KELVANE_BUILD_DIR:-$KELVANE_ROOT/build}

# bench_parse_options SCRIPT "$@": -r REPEATS (default 3) and -d SECONDS (default 5) into repeats and
# duration; anything else prints SCRIPT's usage and exits.
bench_parse_options() {
    local script=$1
    shift
    repeats=3 duration=5
    while [ $# -gt 0 ]; do
        case "$1" in
            -r) repeats=$2; shift 2 ;;
            -d) duration=$2; shift 2 ;;
            *) echo "usage: bench/$script [-r REPEATS] [-d SECONDS]" >&2; exit 2 ;;
        esac
    done
}

# bench_require_engine: exits unless the build holds the engine and kelvane-reg.
bench_require_engine() {
    local program
    for program in "$BUILD/engine/kelvane-engine" "$BUILD/tools/kelvane-reg"; do
        [ -x "$program" ] || { echo "$program is missing: build first" >&2; exit 1; }
    done
}

# wait_for_port PORT: true once something accepts on 127.0.0.1:PORT, false after 30 s.
wait_for_port() {
    local port=$1 tries
    for ((tries = 0; tries < 300; tries++)); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# bench_start_run PREFIX: makes TMP (/tmp/PREFIX.XXXXXX) and stops every started process at the exit.
bench_start_run() {
    TMP=$(mktemp -d "/tmp/$1.XXXXXX")
    STARTED=()
    trap bench_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

# Asks every started process group to end, gives each up to 10 s, then kills what is left.
bench_cleanup() {
    local pid tries
    for pid in "${STARTED[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done
    for pid in "${STARTED[@]}"; do
        for ((tries = 0; tries < 100; tries++)); do
            kill -0 -- "-$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL -- "-$pid" 2>/dev/null
    done
    wait 2>/dev/null
    rm -rf "$TMP"
}

# start LOG PROGRAM [ARGS...]: runs it in the background with its output in LOG; LAST_PID is its pid.
start() {
    local log=$1
    shift
    setsid "$@" >"$log" 2>&1 </dev/null &
    LAST_PID=$!
    STARTED+=("$LAST_PID")
}
