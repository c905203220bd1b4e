#!/usr/bin/env bash
# Installs what is missing, builds, and runs the engine on a default configuration in ./var.
set -euo pipefail
KELVANE_ROOT=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/setup.sh
source "$KELVANE_ROOT/scripts/setup.sh"

kelvane_install_packages
kelvane_build "$KELVANE_ROOT/build"

export KELVANE_HOME="$KELVANE_ROOT/var"
export KELVANE_REGISTRY="$KELVANE_HOME/registry.db"
mkdir -p "$KELVANE_HOME"
reg="$KELVANE_ROOT/build/tools/kelvane-reg"

"$reg" --help
echo
"$reg" set 'HKLM\SOFTWARE\Varn Software\Kelvane\Settings' Version sz 3.0.2
echo "kelvane-reg list 'HKLM\\SOFTWARE\\Varn Software\\Kelvane\\Settings':"
"$reg" list 'HKLM\SOFTWARE\Varn Software\Kelvane\Settings'
