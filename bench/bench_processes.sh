# Sourced by the benchmarks that start servers of their own: a temporary folder for the run and the
# processes started in it, each in a session of its own so that it and everything it forks stop
# together when the script ends.
# bench_start_run PREFIX: makes TMP (/tmp/PREFIX.XXXXXX) and stops every started process at the exit.
bench_start_run() {
    TMP=$(mktemp -d "/tmp/$1.XXXXXX")
    STARTED=()
    trap bench_cleanup EXIT
    trap 'exit 130' INT
}

bench_cleanup() {
    local pid
    for pid in "${STARTED[@]}"; do kill -TERM -- "-$pid" 2>/dev/null; done
    sleep 1
    for pid in "${STARTED[@]}"; do kill -KILL -- "-$pid" 2>/dev/null; done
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
