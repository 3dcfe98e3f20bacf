#!/usr/bin/python3
"""A simulated serial device for the server tests.

It opens its end of a linked pseudo-terminal pair (socat makes the pair;
the server's port folder holds the other end's link) with pyserial, and
plays the device: scripted answers, bursts, split writes, garbage. The test
drives it with one command per line on standard input and reads its
answers, one per line, on standard output:

  send HEX                 write the bytes
  split HEX PIECE MS       write them PIECE bytes at a time, MS apart
  burst COUNT TEXT         write COUNT lines "TEXT<n>" CR LF in one write
  garbage COUNT SEED       write COUNT bytes from a seeded generator
  answer REQHEX REPLYHEX   whenever the bytes received end with REQHEX,
                           write REPLYHEX
  echo on|off              answer every received line with "re:" + line
  received                 print "received HEX" (what came so far), clear
  reopen                   open the device again (after a hang-up)
  quit

It prints "ready" once the device is open, "ok" after each command, and
"lost" when the line drops.
"""

import argparse
import random
import sys
import threading
import time

import serial


class Device:
    def __init__(self, path, rate):
        self.path = path
        self.rate = rate
        self.lock = threading.Lock()
        self.received = bytearray()
        self.window = bytearray()
        self.line = bytearray()
        self.answers = []
        self.echo = False
        self.port = None
        self.reader = None

    def open(self):
        self.port = serial.Serial(self.path, self.rate, timeout=0.05)
        self.reader = threading.Thread(target=self.read_loop, args=(self.port,), daemon=True)
        self.reader.start()

    def close(self):
        if self.port is not None:
            try:
                self.port.close()
            except Exception:
                pass
        self.port = None

    def write(self, data):
        with self.lock:
            self.port.write(data)
            self.port.flush()

    def read_loop(self, port):
        while True:
            try:
                data = port.read(4096)
            except Exception:
                print("lost", flush=True)
                return
            if not data:
                if not port.is_open:
                    return
                continue
            replies = []
            with self.lock:
                self.received += data
                for b in data:
                    self.window.append(b)
                    del self.window[:-256]
                    for req, rep in self.answers:
                        if self.window.endswith(req):
                            replies.append(rep)
                    if b in (0x0D, 0x0A):
                        if self.line and self.echo:
                            replies.append(b"re:" + bytes(self.line) + b"\r\n")
                        self.line.clear()
                    else:
                        self.line.append(b)
            for rep in replies:
                self.write(rep)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--device", required=True)
    ap.add_argument("--rate", type=int, default=9600)
    args = ap.parse_args()

    dev = Device(args.device, args.rate)
    dev.open()
    print("ready", flush=True)
    for raw in sys.stdin:
        words = raw.split()
        if not words:
            continue
        cmd = words[0]
        try:
            if cmd == "send":
                dev.write(bytes.fromhex(words[1]))
            elif cmd == "split":
                data, piece, pause = bytes.fromhex(words[1]), int(words[2]), int(words[3]) / 1000.0
                for at in range(0, len(data), piece):
                    dev.write(data[at:at + piece])
                    time.sleep(pause)
            elif cmd == "burst":
                count, text = int(words[1]), words[2]
                dev.write(b"".join(b"%s%d\r\n" % (text.encode(), n) for n in range(count)))
            elif cmd == "garbage":
                gen = random.Random(int(words[2]))
                dev.write(bytes(gen.randrange(256) for _ in range(int(words[1]))))
            elif cmd == "answer":
                with dev.lock:
                    dev.answers.append((bytes.fromhex(words[1]), bytes.fromhex(words[2])))
            elif cmd == "echo":
                dev.echo = words[1] == "on"
            elif cmd == "received":
                with dev.lock:
                    got = bytes(dev.received)
                    dev.received.clear()
                print("received " + got.hex().upper(), flush=True)
                continue
            elif cmd == "reopen":
                dev.close()
                dev.open()
            elif cmd == "quit":
                break
            else:
                print("error unknown command " + cmd, flush=True)
                continue
            print("ok", flush=True)
        except Exception as e:  # the test reads the reason
            print("error " + str(e).replace("\n", " "), flush=True)
    dev.close()


if __name__ == "__main__":
    main()
