#!/usr/bin/python3
"""Reads a mail file with Python's email package, as a mail reader would.

Usage: MailDecode.py FILE

Prints "Name: value" for each header field (encoded words decoded, folded
lines unfolded), a line "--", then the body: the text of a plain mail, or
of each text part of a multipart, decoded from its transfer encoding and
its charset.
"""

import email
import email.policy
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    out = []
    for name, value in msg.items():
        out.append("%s: %s" % (name, str(value)))
    out.append("--")
    for part in msg.walk():
        if part.is_multipart():
            continue
        if part.get_content_maintype() != "text" or part.get_filename():
            continue
        out.append(part.get_content())
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
