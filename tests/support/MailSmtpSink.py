#!/usr/bin/python3
"""An SMTP sink for the tests (Debian's python3-aiosmtpd).

Usage: MailSmtpSink.py PORT FOLDER

Listens on 127.0.0.1:PORT and keeps every mail it accepts, byte for byte,
in the Maildir FOLDER/Maildir (new/), its envelope (MAIL FROM and every
RCPT TO, one line each) beside it in FOLDER/envelopes/<same name>, written before
the mail so that a mail never appears without its envelope. A recipient
whose local part begins with "refused" is answered 550. Every greeting
(EHLO or HELO: one SMTP session) adds a line to FOLDER/sessions, so a test
can tell that no session was opened. Prints "READY"
once it listens and runs until SIGTERM.
"""

import itertools
import os
import signal
import sys
import threading
import time

from aiosmtpd.controller import Controller


class Sink:
    def __init__(self, folder):
        self.maildir = os.path.join(folder, "Maildir")
        self.envelopes = os.path.join(folder, "envelopes")
        for sub in ("tmp", "new", "cur"):
            os.makedirs(os.path.join(self.maildir, sub), exist_ok=True)
        os.makedirs(self.envelopes, exist_ok=True)
        self.sessions = os.path.join(folder, "sessions")
        self.sequence = itertools.count(1)
        self.lock = threading.Lock()

    def greeted(self, session, verb, hostname):
        session.host_name = hostname
        with self.lock, open(self.sessions, "a", encoding="utf-8") as f:
            f.write(verb + " " + hostname + "\n")

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        self.greeted(session, "EHLO", hostname)
        return responses

    async def handle_HELO(self, server, session, envelope, hostname):
        self.greeted(session, "HELO", hostname)
        return "250 " + server.hostname

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.split("@", 1)[0].lower().startswith("refused"):
            return "550 5.1.1 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            name = "%020d.%06d.sink" % (time.time_ns(), next(self.sequence))
        record = "MAIL FROM:" + envelope.mail_from + "\n"
        record += "".join("RCPT TO:" + r + "\n" for r in envelope.rcpt_tos)
        tmp = os.path.join(self.envelopes, name + ".tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(record)
        os.rename(tmp, os.path.join(self.envelopes, name))
        tmp = os.path.join(self.maildir, "tmp", name)
        with open(tmp, "wb") as f:
            f.write(envelope.original_content)
        os.rename(tmp, os.path.join(self.maildir, "new", name))
        return "250 OK"


def main():
    port = int(sys.argv[1])
    folder = sys.argv[2]
    controller = Controller(Sink(folder), hostname="127.0.0.1", port=port)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print("READY", flush=True)
    while not stop.wait(0.2):
        pass
    controller.stop()


if __name__ == "__main__":
    main()
