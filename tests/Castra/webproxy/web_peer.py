#!/usr/bin/env python3
"""A small HTTP peer for the gateway's tests (standard library only).

Serves the files of a folder (a second origin for pages) and a few answers
a fetch is tested against. Binds 127.0.0.1 on a free port, prints the port
on the first line of its standard output and serves until it is killed.

  python3 web_peer.py FOLDER
"""
import http.server
import os
import sys
import time
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def answer(self, status, body, ctype="text/plain", headers=()):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        q = urllib.parse.parse_qs(url.query)
        p = url.path
        if p == "/echo":
            n = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(n) if n else b""
            lines = ["method=" + self.command, "target=" + self.path]
            lines += ["header:" + k.lower() + "=" + v for k, v in self.headers.items()]
            out = ("\n".join(lines) + "\nbody=").encode("utf-8") + body
            return self.answer(200, out)
        if p == "/xml":
            doc = ('<?xml version="1.0" encoding="utf-8"?>\n'
                   '<Root kind="test"><Item id="1"><Name>a&amp;b</Name><Text>日本</Text></Item>'
                   '<Item id="2"><Name>[x]</Name></Item></Root>')
            return self.answer(200, doc, "text/xml")
        if p == "/sjis":
            doc = '<?xml version="1.0" encoding="Shift_JIS"?><Root><Text>日本語</Text></Root>'
            return self.answer(200, doc.encode("cp932"), "text/xml")
        if p == "/redirect":
            n = int(q.get("n", ["0"])[0])
            target = "/echo" if n <= 0 else "/redirect?n=%d" % (n - 1)
            return self.answer(302, "", headers=[("Location", target)])
        if p == "/redirect-to":
            return self.answer(302, "", headers=[("Location", q["url"][0])])
        if p == "/see-other":
            return self.answer(303, "", headers=[("Location", "/echo")])
        if p == "/big":
            return self.answer(200, b"x" * int(q["n"][0]), "application/octet-stream")
        if p == "/slow":
            time.sleep(float(q.get("s", ["3"])[0]))
            return self.answer(200, "late")
        if p == "/status":
            return self.answer(int(q["code"][0]), "status body")
        if p == "/image":
            return self.answer(200, b"\x89PNG\r\n\x1a\n\x00\x01\x02\xff", "image/png")
        if p == "/empty":
            return self.answer(200, b"")
        return None

    def do_GET(self):
        if self.route() is None:
            super().do_GET()

    def do_POST(self):
        if self.route() is None:
            self.answer(404, "no such path")

    do_PUT = do_POST


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()
    handler = lambda *a, **k: Handler(*a, directory=folder, **k)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
