#!/usr/bin/env python3
"""Draws TCP ports for the listeners of a server a script starts, and UDP
ports for the datagrams it sends, and holds them until it is ended.

    hold-ports.py TCP_COUNT [UDP_COUNT]

Prints the TCP_COUNT and then the UDP_COUNT port numbers on one line, then
holds them. A UDP port is bound on 127.0.0.1 and never read: no other
program's catcher receives what is sent to it. A TCP port is bound on
every address (IPv4, and IPv6 where the machine has it) and never listened
on. Nothing else binds a held port meanwhile, and no client connection is
given it as its own port, while the server's listeners, which set
SO_REUSEADDR, bind and listen beside the hold. A port that was merely free
when drawn could be taken by then: the many client connections of tests
running beside keep taking the kernel's ephemeral ports (32768 and up), so
the ports are drawn below that range, and one found taken is drawn again.
"""
import errno
import random
import signal
import socket
import sys


def bind_any(family, port):
    s = socket.socket(family, socket.SOCK_STREAM)  # OSError without the family
    try:
        if family == socket.AF_INET6:
            s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        # Without SO_REUSEADDR for the bind itself: a port that anything
        # else holds is refused here.
        s.bind(("::" if family == socket.AF_INET6 else "0.0.0.0", port))
    except OSError:
        s.close()
        raise
    return s


def hold_one(draw):
    for _ in range(200):
        port = draw.randint(20000, 32000)
        try:
            four = bind_any(socket.AF_INET, port)
        except OSError:
            continue
        held = [four]
        if socket.has_ipv6:
            try:
                held.append(bind_any(socket.AF_INET6, port))
            except OSError as e:
                # A port taken there is drawn again; a machine without
                # IPv6 holds IPv4 alone.
                if e.errno == errno.EADDRINUSE:
                    four.close()
                    continue
        # Set after the bind, so that the server's listener (SO_REUSEADDR
        # too) binds beside the hold, while a bind without it is refused.
        for s in held:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        return port, held
    sys.exit("hold-ports: no free port found")


def main():
    counts = sys.argv[1:]
    if not 1 <= len(counts) <= 2 or not all(c.isdigit() for c in counts):
        sys.exit("usage: hold-ports.py TCP_COUNT [UDP_COUNT]")
    draw = random.SystemRandom()
    ports, holds = [], []
    for _ in range(int(counts[0])):
        port, held = hold_one(draw)
        ports.append(port)
        holds.extend(held)
    for _ in range(int(counts[1]) if len(counts) > 1 else 0):
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind(("127.0.0.1", 0))
        ports.append(u.getsockname()[1])
        holds.append(u)
    print(" ".join(str(p) for p in ports), flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.pause()


if __name__ == "__main__":
    main()
