#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero when any test fails.
# KELVANE_SANITIZE=address or KELVANE_SANITIZE=thread runs the suite in a sanitizer build.
set -euo pipefail
KELVANE_ROOT=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/setup.sh
source "$KELVANE_ROOT/scripts/setup.sh"

kelvane_install_packages

build_dir="$KELVANE_ROOT/build"
cmake_args=(-DKELVANE_WERROR=ON)
case "${KELVANE_SANITIZE:-}" in
    address) build_dir="$KELVANE_ROOT/build-asan"; cmake_args+=(-DKELVANE_ASAN=ON) ;;
    thread) build_dir="$KELVANE_ROOT/build-tsan"; cmake_args+=(-DKELVANE_TSAN=ON) ;;
    "") ;;
    *) echo "KELVANE_SANITIZE must be address or thread" >&2; exit 2 ;;
esac

kelvane_build "$build_dir" "${cmake_args[@]}"
cd "$build_dir"
ctest --output-on-failure -j "$(nproc)" --timeout 300
