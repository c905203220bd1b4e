#!/usr/bin/env bash
# Installs what is missing, builds, and runs the engine in the foreground on the program folder ./var
# (its registry is ./var/registry.db unless KELVANE_REGISTRY says otherwise). Ctrl-C or SIGTERM stops it.
set -euo pipefail
KELVANE_ROOT=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/setup.sh
source "$KELVANE_ROOT/scripts/setup.sh"

kelvane_install_packages
kelvane_build "$KELVANE_ROOT/build"

export KELVANE_HOME="$KELVANE_ROOT/var"
export KELVANE_REGISTRY="${KELVANE_REGISTRY:-$KELVANE_HOME/registry.db}"
mkdir -p "$KELVANE_HOME"

"$KELVANE_ROOT/scripts/prepare-home.sh" "$KELVANE_ROOT/build/tools/kelvane-reg"

echo "kelvane-engine: program folder $KELVANE_HOME, registry $KELVANE_REGISTRY"
echo "kelvane-engine: use the WWW proxy with, for example: curl -x http://127.0.0.1:8080 http://example.com/"
echo "kelvane-engine: ask the DNS service with, for example: dig @127.0.0.1 -p 8053 kelvane"
exec "$KELVANE_ROOT/build/engine/kelvane-engine"
