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

# The default run sends nothing beyond this machine: the interface table's Internet reference probe
# goes to the loopback unless the configuration names another host.
reg="$KELVANE_ROOT/build/tools/kelvane-reg"
settings='HKLM\SOFTWARE\Varn Software\Kelvane\Settings'
if ! "$reg" get "$settings" InternetReferenceHost >/dev/null 2>&1; then
    "$reg" set "$settings" InternetReferenceHost sz 127.0.0.1
fi

# A first run gets a WWW proxy on 127.0.0.1 port 8080, open to the clients of this machine, and the
# DNS service on 127.0.0.1 port 8053.
if ! "$reg" list 'HKLM\SOFTWARE\Varn Software\Kelvane\Services' >/dev/null 2>&1; then
    "$reg" import "$KELVANE_ROOT/packaging/kelvane-default.reg"
    echo "kelvane-engine: first run - configured the WWW proxy on 127.0.0.1:8080 and DNS on 127.0.0.1:8053"
fi
# Every start makes a DNS service when there is none, bound to the LAN's interfaces; a folder from an
# earlier version gets the local one instead, so that the default run answers nobody else.
dns='HKLM\SOFTWARE\Varn Software\Kelvane\Services\DNS Service'
if ! "$reg" list "$dns" >/dev/null 2>&1; then
    "$reg" set "$dns" ServiceType sz CDNSService
    "$reg" set "$dns" Name sz "DNS Service"
    "$reg" set "$dns" PortNumber dword 8053
    "$reg" set "$dns" BindingOption dword 1
    "$reg" set "$dns" SpecificBinding sz 127.0.0.1
fi

# Every start makes a DHCP service too; the default run keeps it off, so that it serves no network.
dhcp='HKLM\SOFTWARE\Varn Software\Kelvane\Services\DHCP Service'
if ! "$reg" list "$dhcp" >/dev/null 2>&1; then
    "$reg" set "$dhcp" ServiceType sz CDHCPService
    "$reg" set "$dhcp" Name sz "DHCP Service"
    "$reg" set "$dhcp" Enabled dword 0
    "$reg" set "$dhcp" BindingOption dword 1
    "$reg" set "$dhcp" SpecificBinding sz 127.0.0.1
fi

echo "kelvane-engine: program folder $KELVANE_HOME, registry $KELVANE_REGISTRY"
echo "kelvane-engine: use the WWW proxy with, for example: curl -x http://127.0.0.1:8080 http://example.com/"
echo "kelvane-engine: ask the DNS service with, for example: dig @127.0.0.1 -p 8053 kelvane"
exec "$KELVANE_ROOT/build/engine/kelvane-engine"
