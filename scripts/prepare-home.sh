#!/usr/bin/env bash
# Prepares the registry of a program folder for the default run: used by run.sh before every start
# (and by its test). Usage: prepare-home.sh KELVANE-REG; KELVANE_HOME and KELVANE_REGISTRY name the
# folder and its registry.
set -euo pipefail
KELVANE_ROOT=$(cd "$(dirname "$0")/.." && pwd)
reg=$1
software='HKLM\SOFTWARE\Varn Software\Kelvane'

# The default run sends nothing beyond this machine: the interface table's Internet reference probe
# goes to the loopback unless the configuration names another host.
if ! "$reg" get "$software\\Settings" InternetReferenceHost >/dev/null 2>&1; then
    "$reg" set "$software\\Settings" InternetReferenceHost sz 127.0.0.1
fi

# A fresh folder gets the installer's values: the engine's first start makes the WWW proxy on
# 127.0.0.1 port 8080 from them, with the built-in accounts and the engine's rights.
if ! "$reg" list "$software\\Services" >/dev/null 2>&1; then
    "$reg" import "$KELVANE_ROOT/packaging/kelvane-setup.reg"
    echo "kelvane-engine: first run - the engine makes the WWW proxy on 127.0.0.1:8080"
fi

# Every start makes a DNS service when there is none, bound to the LAN's interfaces; the default run
# gets the local one instead, so that it answers nobody else.
dns="$software\\Services\\DNS Service"
if ! "$reg" list "$dns" >/dev/null 2>&1; then
    "$reg" set "$dns" ServiceType sz CDNSService
    "$reg" set "$dns" Name sz "DNS Service"
    "$reg" set "$dns" PortNumber dword 8053
    "$reg" set "$dns" BindingOption dword 1
    "$reg" set "$dns" SpecificBinding sz 127.0.0.1
fi

# Every start makes a DHCP service too; the default run keeps it off, so that it serves no network.
dhcp="$software\\Services\\DHCP Service"
if ! "$reg" list "$dhcp" >/dev/null 2>&1; then
    "$reg" set "$dhcp" ServiceType sz CDHCPService
    "$reg" set "$dhcp" Name sz "DHCP Service"
    "$reg" set "$dhcp" Enabled dword 0
    "$reg" set "$dhcp" BindingOption dword 1
    "$reg" set "$dhcp" SpecificBinding sz 127.0.0.1
fi
