#!/usr/bin/python3
"""The outside name server of the DNS service tests, built on python3-dnslib, for the namespace the
test made: listens on 127.0.0.1:53 there. Usage: dnslib_upstream.py NAME=ADDRESS... ALIAS>NAME... NAME~SECONDS... NAME! NAME?
Answers an address query for NAME with ADDRESS, for ALIAS with a CNAME to NAME and NAME's address,
for NAME~SECONDS with 10.9.9.99 after SECONDS, for NAME! with a server failure, for NAME? with no
record (the name exists), and everything else with a name error. Prints "ready" once it listens, then one line per query."""

import sys
import time

from dnslib import CNAME, QTYPE, RCODE, RR, A
from dnslib.server import BaseResolver, DNSServer


class Resolver(BaseResolver):
    def __init__(self, addresses, aliases, delays, codes):
        self.addresses, self.aliases, self.delays, self.codes = addresses, aliases, delays, codes

    def resolve(self, request, handler):
        reply = request.reply()
        name = str(request.q.qname).rstrip(".").lower()
        print(name, QTYPE[request.q.qtype], flush=True)
        if name in self.codes:
            reply.header.rcode = self.codes[name]
            return reply
        if name in self.delays:
            time.sleep(self.delays[name])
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
    addresses, aliases, delays, codes = {}, {}, {}, {}
    for word in sys.argv[1:]:
        if word.endswith("!"):
            codes[word[:-1].lower()] = RCODE.SERVFAIL
        elif word.endswith("?"):
            codes[word[:-1].lower()] = RCODE.NOERROR
        elif "~" in word:
            name, seconds = word.split("~", 1)
            delays[name.lower()] = float(seconds)
            addresses[name.lower()] = "10.9.9.99"
        elif "=" in word:
            name, address = word.split("=", 1)
            addresses[name.lower()] = address
        else:
            alias, name = word.split(">", 1)
            aliases[alias.lower()] = name.lower()
    server = DNSServer(Resolver(addresses, aliases, delays, codes), address="127.0.0.1", port=53, logger=Quiet())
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
