# Sourced by run.sh and test.sh: installs the Debian packages the project needs and builds it.
# Usage: kelvane_setup BUILD_DIR [extra cmake arguments...]

KELVANE_PACKAGES=(g++ cmake ninja-build pkg-config libsqlite3-dev sqlite3 googletest libgtest-dev libgmock-dev
                  clang-format python3 python3-socks curl openssl iproute2 tinyproxy squid dante-server socat
                  # The DNS service's tests: dig and the upstream name server.
                  bind9-dnsutils python3-dnslib
                  # The DHCP server's tests: real clients, crafted requests and a relay.
                  isc-dhcp-client python3-scapy busybox isc-dhcp-relay
                  # The dialer's idle test by traffic in network namespaces.
                  iputils-ping
                  # The history table's tests: two independent dBASE readers.
                  python3-dbfread dbview
                  # The scheduler's test of its minute timer on a moved clock.
                  faketime)

kelvane_missing_packages() {
    local missing=()
    for pkg in "${KELVANE_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
    done
    echo "${missing[@]}"
}

kelvane_install_packages() {
    local missing
    missing=$(kelvane_missing_packages)
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing Debian packages: $missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q || return 1
        # shellcheck disable=SC2086
        apt-get install -y -q --no-install-recommends $missing || return 1
    else
        echo "These Debian packages are missing; install them as root first:" >&2
        echo "  apt-get install $missing" >&2
        return 1
    fi
}

kelvane_build() {
    local build_dir=$1
    shift
    cmake -S "$KELVANE_ROOT" -B "$build_dir" -G Ninja "$@" >/dev/null || return 1
    cmake --build "$build_dir" -j "$(nproc)"
}
