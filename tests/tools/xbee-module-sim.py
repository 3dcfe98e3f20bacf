#!/usr/bin/python3
"""A simulated XBee 802.15.4 module in API mode (no escaping) for the tests;
with --zigbee an XBee ZB (ZigBee) coordinator and the routers and end
devices of its network instead.

It opens its end of a linked pseudo-terminal pair (socat makes the pair; the
server's port folder holds the other end's link) with pyserial and answers
the API frames the server writes, as the local module and as the remote
nodes of its network:

  0x08 AT command          -> 0x88 (ND: one frame per node, then the empty
                              closing frame)
  0x17 remote AT command   -> 0x97 from the node addressed (IS: its sample;
                              WR and AC: done)
  0x00/0x01 transmit       -> 0x89 transmit status (0 when the node exists);
                              a TDCP request with a tag ("$$$nnnnn") makes
                              the node answer with a received packet
                              (0x80 or 0x81, as it was addressed)

The test drives it with one command per line on standard input; it prints
"ready" once open, "ok" after each command (or "error <why>"):

  node ADDR64 ADDR16 NI [RSSI]   a remote node (NI may be given as hex:NNNN)
  set local|ADDR AT HEX          an AT parameter of the module or a node
  reply ADDR TEXT|-              a node's TDCP reply after its tag (hex:...
                                 allowed; "-" = it answers nothing)
  replydelay MS                  TDCP replies come MS later
  mode MODE [ARG]                how answers to AT frames go:
                                   normal, silent, late MS (each answer MS
                                   late), garbage (junk before each answer),
                                   badsum (bad checksum), other (an answer of
                                   other AT letters first), ndcount N (ND
                                   answers N made-up nodes), nderror,
                                   ndnoend (no closing frame)
  packet ADDR HEX                a received packet from a node (0x80 for a
                                 16-digit ADDR, 0x81 for 4 digits)
  sample ADDR HEX                an I/O sample (0x82 / 0x83 likewise)
  modem HEX                      a modem status frame
  send HEX                       bytes as they are
  split HEX PIECE MS             bytes in pieces
  frames                         print "frames HEX HEX ..." (frames received
                                 so far, whole), and forget them
  quit

ZigBee mode (--zigbee) differs in these points:

  0x08 AT command          -> 0x88; ND node answers carry the 16-bit and
                              64-bit address, NI, parent, device type,
                              status, profile, manufacturer and, when the
                              node has DD set, its device type identifier;
                              DN answers the 16-bit and 64-bit address of
                              the node of that NI (status 1: none)
  0x10 transmit request    -> 0x8B transmit status with the node's current
                              16-bit address (delivery status 0x24 when no
                              node has the 64-bit address); a TDCP request
                              is answered with a 0x90 receive packet
  packet ADDR64 HEX        a 0x90 receive packet from a node
  sample ADDR64 HEX        a 0x92 I/O sample from a node
  event TYPE ADDR64 HEX    any event frame with a source address (0x95 ...)
  readdress ADDR64 NEW16   the network gives the node a new 16-bit address
  ndself on|off            the local module answers ND itself too
  nd parent ADDR64 PARENT16 TYPE   the node's parent and device type
"""

import argparse
import sys
import threading
import time

import serial


def frame(data):
    return bytes([0x7E, len(data) >> 8, len(data) & 0xFF]) + data + bytes([0xFF - (sum(data) & 0xFF)])


def text_arg(word):
    return bytes.fromhex(word[4:]) if word.startswith("hex:") else word.encode()


ZIGBEE = False


class Node:
    def __init__(self, addr64, addr16, ni, rssi=0x28):
        self.addr64 = addr64
        self.addr16 = addr16
        self.params = {b"NI": ni, b"MY": addr16, b"SH": addr64[:4], b"SL": addr64[4:]}
        self.rssi = rssi
        self.reply = b"OK"
        self.parent = b"\xFF\xFE"
        self.device_type = 1  # router

    def node_answer(self):
        """The data of this node's ZigBee ND answer."""
        data = self.addr16 + self.addr64 + self.params[b"NI"] + b"\x00" + self.parent + \
            bytes([self.device_type, 0]) + bytes.fromhex("C105101E")
        return data + self.params.get(b"DD", b"")


class Module:
    def __init__(self, path, rate):
        self.port = serial.Serial(path, rate, timeout=0.05)
        self.lock = threading.Lock()
        self.params = {b"SH": bytes.fromhex("0013A200"), b"SL": bytes.fromhex("40A0B0C0"),
                       b"MY": bytes.fromhex("0001"), b"NI": b"COORD", b"VR": bytes.fromhex("10E8"),
                       b"HV": bytes.fromhex("180A"), b"CH": bytes.fromhex("0C"), b"ID": bytes.fromhex("3332")}
        if ZIGBEE:
            self.params[b"DD"] = bytes.fromhex("000A0001")  # a coordinator's device type identifier
        self.nodes = []
        self.nd_self = False
        self.mode = "normal"
        self.mode_arg = 0
        self.reply_delay = 0
        self.received = []
        self.buf = bytearray()
        threading.Thread(target=self.read_loop, daemon=True).start()

    def write(self, data):
        with self.lock:
            self.port.write(data)
            self.port.flush()

    def find(self, addr64=None, addr16=None):
        for n in self.nodes:
            if addr64 is not None and addr64 != b"\x00" * 8:
                if n.addr64 == addr64:
                    return n
            elif addr16 is not None and n.addr16 == addr16:
                return n
        return None

    def read_loop(self):
        while True:
            try:
                data = self.port.read(4096)
            except Exception:
                return
            if not data:
                continue
            self.buf += data
            while True:
                start = self.buf.find(0x7E)
                if start < 0:
                    self.buf.clear()
                    break
                del self.buf[:start]
                if len(self.buf) < 3:
                    break
                n = (self.buf[1] << 8) | self.buf[2]
                if len(self.buf) < n + 4:
                    break
                whole = bytes(self.buf[:n + 4])
                del self.buf[:n + 4]
                if (sum(whole[3:]) & 0xFF) != 0xFF:
                    continue
                with self.lock:
                    self.received.append(whole)
                try:
                    self.handle(whole[3:-1])
                except Exception as e:  # a frame the simulator cannot read
                    print("error handling frame: %s" % e, file=sys.stderr, flush=True)

    # -- answers -----------------------------------------------------------

    def answer(self, frames):
        """Sends the answer frames of one command as the mode says."""
        if self.mode == "silent":
            return
        if self.mode == "late":
            time.sleep(self.mode_arg / 1000.0)
        out = b""
        for f in frames:
            if self.mode == "garbage":
                out += b"\x13\x11junk\x00\xFF"
            if self.mode == "badsum":
                f = f[:-1] + bytes([(f[-1] + 1) & 0xFF])
            out += f
        self.write(out)

    def at_answer(self, fid, cmd, param, params, nodes_for_nd):
        """The local answer frames of one AT command."""
        if cmd == b"ND":
            out = []
            if self.mode == "ndcount":
                for i in range(self.mode_arg):
                    out.append(frame(bytes([0x88, fid]) + b"ND\x00" + bytes([0, i & 0xFF]) +
                                     bytes.fromhex("0013A2000000%04X" % i) + b"\x30" + b"N%d\x00" % i))
            elif ZIGBEE:
                for n in nodes_for_nd:
                    out.append(frame(bytes([0x88, fid]) + b"ND\x00" + n.node_answer()))
            else:
                for n in nodes_for_nd:
                    out.append(frame(bytes([0x88, fid]) + b"ND\x00" + n.params[b"MY"] + n.addr64 +
                                     bytes([n.rssi]) + n.params[b"NI"] + b"\x00"))
            status = 1 if self.mode == "nderror" else 0
            if self.mode != "ndnoend":
                out.append(frame(bytes([0x88, fid]) + b"ND" + bytes([status])))
            return out
        if ZIGBEE and cmd == b"DN":
            for n in self.nodes:
                if n.params[b"NI"] == param:
                    return [frame(bytes([0x88, fid]) + cmd + b"\x00" + n.addr16 + n.addr64)]
            return [frame(bytes([0x88, fid]) + cmd + b"\x01")]
        if param:
            params[cmd] = param
            return [frame(bytes([0x88, fid]) + cmd + b"\x00")]
        if cmd in params:
            return [frame(bytes([0x88, fid]) + cmd + b"\x00" + params[cmd])]
        if cmd in (b"WR", b"IS"):
            return [frame(bytes([0x88, fid]) + cmd + b"\x00")]
        return [frame(bytes([0x88, fid]) + cmd + b"\x02")]  # invalid command

    def handle(self, data):
        api = data[0]
        if api == 0x08:
            fid, cmd, param = data[1], data[2:4], data[4:]
            nodes = self.nodes
            if ZIGBEE and self.nd_self:
                nodes = [self.self_node()] + nodes
            frames = self.at_answer(fid, cmd, param, self.params, nodes)
            if self.mode == "other" and cmd != b"ND":
                other = b"SH" if cmd != b"SH" else b"SL"
                frames.insert(0, frame(bytes([0x88, fid]) + other + b"\x00" + self.params.get(other, b"")))
            self.answer(frames)
        elif api == 0x17:
            fid, d64, d16, cmd, param = data[1], data[2:10], data[10:12], data[13:15], data[15:]
            node = self.find(d64, d16)
            if node is None:
                self.answer([frame(bytes([0x97, fid]) + d64 + d16 + cmd + b"\x04")])
                return
            head = bytes([0x97, fid]) + node.addr64 + node.addr16 + cmd
            if cmd == b"IS" and b"IS" in node.params:
                self.answer([frame(head + b"\x00" + node.params[b"IS"])])
            elif param:
                node.params[cmd] = param
                self.answer([frame(head + b"\x00")])
            elif cmd in node.params:
                self.answer([frame(head + b"\x00" + node.params[cmd])])
            elif cmd in (b"WR", b"AC"):
                self.answer([frame(head + b"\x00")])
            else:
                self.answer([frame(head + b"\x02")])
        elif api == 0x10 and ZIGBEE:
            fid, dest, rf = data[1], data[2:10], data[14:]
            node = self.find(addr64=dest)
            ok = node is not None or dest in (bytes.fromhex("000000000000FFFF"), b"\x00" * 8)
            addr16 = node.addr16 if node is not None else b"\xFF\xFE"
            self.answer([frame(bytes([0x8B, fid]) + addr16 + bytes([0, 0 if ok else 0x24, 0]))])
            if node is not None and rf.startswith(b"$$$") and node.reply is not None:
                tag = self.tag_of(rf)
                if tag is not None:
                    threading.Thread(target=self.tdcp_reply, args=(node, api, tag), daemon=True).start()
        elif api in (0x00, 0x01):
            fid = data[1]
            if api == 0x00:
                dest, rf = data[2:10], data[11:]
                node = self.find(addr64=dest)
                broadcast = dest == bytes.fromhex("000000000000FFFF")
            else:
                dest, rf = data[2:4], data[5:]
                node = self.find(addr16=dest)
                broadcast = dest == b"\xFF\xFF"
            ok = node is not None or broadcast
            self.answer([frame(bytes([0x89, fid, 0 if ok else 1]))])
            if node is not None and rf.startswith(b"$$$") and node.reply is not None:
                tag = self.tag_of(rf)
                if tag is not None:
                    threading.Thread(target=self.tdcp_reply, args=(node, api, tag), daemon=True).start()

    @staticmethod
    def tag_of(rf):
        at = 0
        while True:
            at = rf.find(b"$$$", at)
            if at < 0:
                return None
            digits = rf[at + 3:at + 8]
            if len(digits) == 5 and digits.isdigit():
                return rf[at:at + 8]
            at += 3

    def tdcp_reply(self, node, api, tag):
        if self.reply_delay:
            time.sleep(self.reply_delay / 1000.0)
        self.packet(node, api == 0x00, tag + b"," + node.reply)

    def packet(self, node, long_form, rf, api_long=0x80, api_short=0x81):
        if ZIGBEE:
            api = {0x80: 0x90, 0x82: 0x92}.get(api_long, api_long)
            self.write(frame(bytes([api]) + node.addr64 + node.addr16 + bytes([0x01]) + rf))
            return
        if long_form:
            data = bytes([api_long]) + node.addr64 + bytes([node.rssi, 0x00]) + rf
        else:
            data = bytes([api_short]) + node.addr16 + bytes([node.rssi, 0x00]) + rf
        self.write(frame(data))

    def self_node(self):
        n = Node(self.params[b"SH"] + self.params[b"SL"], b"\x00\x00", self.params[b"NI"])
        n.device_type = 0  # coordinator
        if b"DD" in self.params:
            n.params[b"DD"] = self.params[b"DD"]
        return n

    def node_by_text(self, word):
        raw = bytes.fromhex(word)
        node = self.find(addr64=raw) if len(raw) == 8 else self.find(addr16=raw)
        if node is None:  # a sender the server does not know
            stranger16 = b"\x77\x77" if ZIGBEE else b"\xFF\xFE"
            node = Node(raw if len(raw) == 8 else b"\x00" * 8, raw if len(raw) == 2 else stranger16, b"")
        return node, len(raw) == 8


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--device", required=True)
    ap.add_argument("--rate", type=int, default=9600)
    ap.add_argument("--zigbee", action="store_true")
    args = ap.parse_args()
    global ZIGBEE
    ZIGBEE = args.zigbee
    m = Module(args.device, args.rate)
    print("ready", flush=True)
    for raw in sys.stdin:
        w = raw.split()
        if not w:
            continue
        try:
            cmd = w[0]
            if cmd == "node":
                n = Node(bytes.fromhex(w[1]), bytes.fromhex(w[2]), text_arg(w[3]))
                if len(w) > 4:
                    n.rssi = int(w[4], 16)
                m.nodes.append(n)
            elif cmd == "set":
                target = m.params if w[1] == "local" else m.node_by_text(w[1])[0].params
                target[w[2].encode()] = bytes.fromhex(w[3]) if len(w) > 3 else b""
            elif cmd == "reply":
                node = m.node_by_text(w[1])[0]
                node.reply = None if w[2] == "-" else text_arg(w[2])
            elif cmd == "replydelay":
                m.reply_delay = int(w[1])
            elif cmd == "mode":
                m.mode = w[1]
                m.mode_arg = int(w[2]) if len(w) > 2 else 0
            elif cmd == "packet":
                node, long_form = m.node_by_text(w[1])
                m.packet(node, long_form, bytes.fromhex(w[2]) if len(w) > 2 else b"")
            elif cmd == "sample":
                node, long_form = m.node_by_text(w[1])
                m.packet(node, long_form, bytes.fromhex(w[2]) if len(w) > 2 else b"", 0x82, 0x83)
            elif cmd == "event":
                node, _ = m.node_by_text(w[2])
                m.packet(node, True, bytes.fromhex(w[3]) if len(w) > 3 else b"", int(w[1], 16))
            elif cmd == "readdress":
                node = m.node_by_text(w[1])[0]
                node.addr16 = bytes.fromhex(w[2])
                node.params[b"MY"] = node.addr16
            elif cmd == "ndself":
                m.nd_self = w[1] == "on"
            elif cmd == "nd":
                node = m.node_by_text(w[2])[0]
                node.parent = bytes.fromhex(w[3])
                node.device_type = int(w[4], 16)
            elif cmd == "modem":
                m.write(frame(bytes([0x8A]) + bytes.fromhex(w[1])))
            elif cmd == "send":
                m.write(bytes.fromhex(w[1]))
            elif cmd == "split":
                data, piece, pause = bytes.fromhex(w[1]), int(w[2]), int(w[3]) / 1000.0
                for at in range(0, len(data), piece):
                    m.write(data[at:at + piece])
                    time.sleep(pause)
            elif cmd == "frames":
                with m.lock:
                    got = m.received
                    m.received = []
                print("frames" + "".join(" " + f.hex().upper() for f in got), flush=True)
                continue
            elif cmd == "quit":
                break
            else:
                print("error unknown command " + cmd, flush=True)
                continue
            print("ok", flush=True)
        except Exception as e:
            print("error " + str(e).replace("\n", " "), flush=True)


if __name__ == "__main__":
    main()
