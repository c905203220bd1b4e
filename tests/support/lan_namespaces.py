"""A gateway network namespace joined to a LAN client namespace by a veth pair (the gateway's end
"kg0" with GATEWAY/24, the client's "kl0"), with a second network on the gateway so that it routes,
and dhclient in the client namespace with files and a script of the test's own. Nothing leaves the
two namespaces; their names carry the pid, so that parallel runs do not collide."""

import os
import shutil
import subprocess
import time

GATEWAY = "192.168.77.1"


def run(*command, check=True):
    return subprocess.run(command, capture_output=True, text=True, check=check, timeout=120)


def make_lan_pair(test, tag):
    """(gateway namespace, client namespace), removed again by the test's cleanup; skips the test
    where namespaces cannot be made."""
    suffix = f"{tag}-{os.getpid()}"
    if shutil.which("ip") is None or run("ip", "netns", "add", f"kprobe-{suffix}", check=False).returncode:
        test.skipTest("network namespaces cannot be made here")
    run("ip", "netns", "del", f"kprobe-{suffix}")
    gateway, lan = f"kgw-{suffix}", f"klan-{suffix}"
    for namespace in (gateway, lan):
        run("ip", "netns", "add", namespace)
        test.addCleanup(run, "ip", "netns", "del", namespace, check=False)
        run("ip", "-n", namespace, "link", "set", "lo", "up")
    run("ip", "-n", gateway, "link", "add", "kg0", "type", "veth", "peer", "name", "kl0", "netns", lan)
    run("ip", "-n", gateway, "addr", "add", GATEWAY + "/24", "dev", "kg0")
    run("ip", "-n", gateway, "link", "add", "kx0", "type", "veth", "peer", "name", "kx1")
    run("ip", "-n", gateway, "addr", "add", "10.77.99.1/24", "dev", "kx0")
    for namespace, device in ((gateway, "kg0"), (gateway, "kx0"), (gateway, "kx1"), (lan, "kl0")):
        run("ip", "-n", namespace, "link", "set", device, "up")
    return gateway, lan


def dhclient_once(folder, lan, timeout=10):
    """One dhclient attempt of at most `timeout` seconds on "kl0", in the foreground: the address
    bound, or None when no server answered. The client is ended before this returns."""
    record = os.path.join(folder, "dhclient.record")
    script = os.path.join(folder, "dhclient.sh")
    with open(script, "w") as file:
        file.write(f"""#!/bin/sh
echo "$reason $new_ip_address" >> {record}
exit 0
""")
    os.chmod(script, 0o755)
    config = os.path.join(folder, "dhclient.conf")
    with open(config, "w") as file:
        file.write(f"timeout {timeout};\nretry 1;\ninitial-interval 1;\n")
    leases = os.path.join(folder, "dhclient.leases")
    for stale in (record, leases):
        if os.path.exists(stale):
            os.remove(stale)
    client = subprocess.Popen(["ip", "netns", "exec", lan, "dhclient", "-d", "-1", "-cf", config, "-lf", leases, "-pf",
                               os.path.join(folder, "dhclient.pid"), "-sf", script, "kl0"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + timeout + 30
        while client.poll() is None and time.monotonic() < deadline:
            bound = _bound(record)
            if bound:
                return bound
            time.sleep(0.1)
        return _bound(record)
    finally:
        client.kill()
        client.wait()


def _bound(record):
    try:
        with open(record) as file:
            lines = [line.split() for line in file if line.startswith("BOUND ")]
    except OSError:
        return None
    return lines[-1][1] if lines and len(lines[-1]) > 1 else None
