#!/usr/bin/python3
"""A recording fax program for the server tests, in the place of sendfax.

  fax-recorder.py --record FILE --body PATH [--exit N] [--stderr TEXT]
                  [--sleep SECONDS] [other arguments...]

It writes FILE: its process id, the bytes of the body file PATH in
hexadecimal, then every argument it was given, in order, one per line. Then it sleeps when
asked, writes TEXT to standard error and exits with N (default 0). The
options may stand anywhere; every argument is recorded.
"""

import os
import sys
import time


def main():
    args = sys.argv[1:]
    opts = {}
    i = 0
    while i < len(args):
        if args[i] in ("--record", "--body", "--exit", "--stderr", "--sleep") and i + 1 < len(args):
            opts[args[i]] = args[i + 1]
            i += 2
        else:
            i += 1
    body = ""
    if "--body" in opts:
        with open(opts["--body"], "rb") as f:
            body = f.read().hex().upper()
    tmp = opts["--record"] + ".tmp"
    with open(tmp, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("%d\n%s\n" % (os.getpid(), body))
        for a in args:
            f.write(a + "\n")
    os.rename(tmp, opts["--record"])
    if "--sleep" in opts:
        time.sleep(float(opts["--sleep"]))
    if "--stderr" in opts:
        sys.stderr.write(opts["--stderr"] + "\n")
    sys.exit(int(opts.get("--exit", "0")))


if __name__ == "__main__":
    main()
