"""A gateway network namespace joined to a LAN client namespace by a veth pair (the gateway's end
"kg0" with GATEWAY/24, the client's "kl0"), with a second network on the gateway so that it routes,
and dhclient in the client namespace with files and a script of the test's own. Nothing leaves the
two namespaces; their names carry the pid, so that parallel runs do not collide."""

import os
import shutil
import subprocess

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
    """One dhclient attempt of at most `timeout` seconds on "kl0": the address bound, or None when no
    server answered. A lease is released again at once, and the client stopped."""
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
    files = ["-cf", config, "-lf", os.path.join(folder, "dhclient.leases"), "-pf", os.path.join(folder, "dhclient.pid"),
             "-sf", script]
    if os.path.exists(record):
        os.remove(record)
    result = subprocess.run(["ip", "netns", "exec", lan, "dhclient", "-1", *files, "kl0"], capture_output=True,
                            text=True, timeout=timeout + 60)
    subprocess.run(["ip", "netns", "exec", lan, "dhclient", "-r", *files, "kl0"], capture_output=True, timeout=60)
    try:
        with open(record) as file:
            bound = [line.split()[1] for line in file if line.startswith("BOUND ") and len(line.split()) > 1]
    except OSError:
        bound = []
    return bound[-1] if result.returncode == 0 and bound else None
