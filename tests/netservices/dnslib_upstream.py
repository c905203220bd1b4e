#!/usr/bin/python3
"""The outside name server of the DNS service tests, built on python3-dnslib, for the namespace the
test made: listens on 127.0.0.1:53 there. Usage: dnslib_upstream.py NAME=ADDRESS... ALIAS>NAME...
Answers an address query for NAME with ADDRESS, for ALIAS with a CNAME to NAME and NAME's address,
and everything else with a name error. Prints "ready" once it listens, then one line per query."""

import sys

from dnslib import CNAME, QTYPE, RCODE, RR, A
from dnslib.server import BaseResolver, DNSServer


class Resolver(BaseResolver):
    def __init__(self, addresses, aliases):
        self.addresses, self.aliases = addresses, aliases

    def resolve(self, request, handler):
        reply = request.reply()
        name = str(request.q.qname).rstrip(".").lower()
        print(name, QTYPE[request.q.qtype], flush=True)
        target = self.aliases.get(name)
        if target is not None:
            reply.add_answer(RR(request.q.qname, QTYPE.CNAME, rdata=CNAME(target + "."), ttl=60))
        address = self.addresses.get(target or name)
        if address is None:
            reply.header.rcode = RCODE.NXDOMAIN
        elif request.q.qtype == QTYPE.A:
            reply.add_answer(RR((target + ".") if target else request.q.qname, QTYPE.A, rdata=A(address), ttl=60))
        return reply


def main():
    addresses, aliases = {}, {}
    for word in sys.argv[1:]:
        if "=" in word:
            name, address = word.split("=", 1)
            addresses[name.lower()] = address
        else:
            alias, name = word.split(">", 1)
            aliases[alias.lower()] = name.lower()
    server = DNSServer(Resolver(addresses, aliases), address="127.0.0.1", port=53, logger=Quiet())
    server.start_thread()
    print("ready", flush=True)
    sys.stdin.read()  # until the test closes its end
    server.stop()
    return 0


class Quiet:
    def __getattr__(self, name):
        return lambda *args: None


if __name__ == "__main__":
    sys.exit(main())
