"""A hostile POP3 server for the MAIL tests: it serves whatever mailbox a
session is told to hold, made up on the fly, with header lines as long as
asked (each still within a line's limit).

    hostile_pop3.py COUNTxWIDTH [COUNTxWIDTH ...]

Session k (in the order the server connects) sees COUNT mails whose From,
To and Subject lines hold WIDTH characters each. It prints "port N" once
listening, then "session K tops=T" after each session: how many headers
that session asked for.
"""
import socket
import sys


def header(n, width):
    return [
        "From: " + "f" * width + "@example.com",
        "To: " + "t" * width + "@example.com",
        "Subject: " + "s" * width,
        "Message-ID: <%d@hostile.example>" % n,
        "Date: Mon, 1 Jan 2024 00:00:00 +0000",
        "",
    ]


def serve(conn, count, width, tops):
    rf = conn.makefile("rb")

    def send(text):
        conn.sendall(text.encode("ascii"))

    send("+OK hostile\r\n")
    for raw in rf:
        words = raw.decode("ascii", "replace").strip().split()
        if not words:
            send("-ERR empty\r\n")
            continue
        cmd = words[0].upper()
        if cmd in ("USER", "PASS", "NOOP", "DELE"):
            send("+OK\r\n")
        elif cmd == "STAT":
            send("+OK %d %d\r\n" % (count, count * (3 * width + 200)))
        elif cmd in ("TOP", "RETR") and len(words) > 1 and 1 <= int(words[1]) <= count:
            tops[0] += cmd == "TOP"
            lines = header(int(words[1]), width)
            if cmd == "RETR":
                lines.append("body")
            send("+OK\r\n" + "".join(l + "\r\n" for l in lines) + ".\r\n")
        elif cmd == "QUIT":
            send("+OK bye\r\n")
            break
        else:
            send("-ERR no\r\n")
    conn.close()


def main():
    specs = [tuple(int(x) for x in a.split("x")) for a in sys.argv[1:]]
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)
    print("port %d" % srv.getsockname()[1], flush=True)
    for k, (count, width) in enumerate(specs):
        conn, _ = srv.accept()
        tops = [0]
        try:
            serve(conn, count, width, tops)
        except (OSError, ValueError):
            pass
        print("session %d tops=%d" % (k, tops[0]), flush=True)


if __name__ == "__main__":
    main()
