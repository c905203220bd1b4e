#!/usr/bin/env bash
# Runs bench/run.sh with a build made only for measurement beside the engine, to measure what one of
# the engine's rules costs: the engine of this commit with bench/rule_costs/PATCH applied, built in a
# temporary worktree, runs as the target kelvane-reuse. Arguments go to bench/run.sh. See
# bench/README.md ("What a rule costs").
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
KELVANE_ROOT=$(cd "$BENCH_DIR/.." && pwd)
PATCH=${KELVANE_RULE_PATCH:-$BENCH_DIR/rule_costs/origin_connection_reuse.patch}
LABEL=${KELVANE_RULE_LABEL:-kelvane-reuse}
NOTE=${KELVANE_RULE_NOTE:-"a build made only for measurement (origin connections kept open and reused), not the product"}

say() { echo "rule_costs: $*" >&2; }

[ -f "$PATCH" ] || { say "no patch $PATCH"; exit 2; }
WORK=$(mktemp -d /tmp/kelvane-rule-cost.XXXXXX)
TREE="$WORK/tree"

cleanup() {
    git -C "$KELVANE_ROOT" worktree remove --force "$TREE" >/dev/null 2>&1 || true
    git -C "$KELVANE_ROOT" worktree prune >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

commit=$(git -C "$KELVANE_ROOT" rev-parse --short HEAD)
say "a worktree of $commit with $(basename "$PATCH") in $TREE"
git -C "$KELVANE_ROOT" worktree add --detach --quiet "$TREE" HEAD
# Three-way, so that the patch still goes on where later commits moved the lines it changes.
git -C "$TREE" apply --3way "$PATCH" >&2 || { say "the patch does not apply to $commit; make it again"; exit 1; }

# Built as bench/run.sh builds the engine, so that the two differ by the patch alone.
say "building the engine there"
{ cmake -S "$TREE" -B "$TREE/build" -G Ninja &&
    cmake --build "$TREE/build" -j 4 --target kelvane-engine kelvane-reg; } >"$WORK/build.log" 2>&1 ||
    { tail -n 30 "$WORK/build.log" >&2; say "the build failed"; exit 1; }

status=0
KELVANE_BASE_BUILD_DIR="$TREE/build" KELVANE_BASE_LABEL="$LABEL" KELVANE_BASE_NOTE="$NOTE" \
    "$BENCH_DIR/run.sh" "$@" || status=$?
exit "$status"
