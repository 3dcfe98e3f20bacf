// The public xbee-api package on one end of a pseudo-terminal pair, as an
// outside witness of XBee API frames (API mode 1, no escaping): every frame
// that arrives is parsed by the package and printed as one JSON line
//   {"frame": {...parsed fields, buffers as upper-case hex...}, "rebuilt": HEX}
// ("rebuilt" is the package's own build of the parsed frame, for the frame
// types it can build). Commands on standard input, one per line:
//   build JSON   writes the frame the package builds from JSON (buffers given
//                as {"hex": "..."}), and prints "sent HEX"
//   raw          prints "raw HEX", every byte received so far, and forgets them
//   quit
// Usage: node probe.js NODE_MODULES_DIR DEVICE
'use strict';

const fs = require('fs');
const path = require('path');
const readline = require('readline');

const modules = process.argv[2];
const device = process.argv[3];
const xbee_api = require(path.join(modules, 'xbee-api'));
const C = xbee_api.constants;

const api = new xbee_api.XBeeAPI({ api_mode: 1, convert_adc: false });
const fd = fs.openSync(device, fs.constants.O_RDWR | fs.constants.O_NOCTTY);
let received = Buffer.alloc(0);

function plain(value) {
  if (Buffer.isBuffer(value)) return value.toString('hex').toUpperCase();
  if (typeof value === 'string' && /^[0-9a-f]+$/.test(value) && value.length % 2 === 0) return value.toUpperCase();
  if (value && typeof value === 'object') {
    const out = Array.isArray(value) ? [] : {};
    for (const k of Object.keys(value)) out[k] = plain(value[k]);
    return out;
  }
  return value;
}

function revive(value) {
  if (value && typeof value === 'object') {
    if (typeof value.hex === 'string') return Buffer.from(value.hex, 'hex');
    for (const k of Object.keys(value)) value[k] = revive(value[k]);
  }
  return value;
}

api.on('frame_object', (frame) => {
  const line = { frame: plain(frame) };
  if (api.canBuild(frame.type)) line.rebuilt = plain(api.buildFrame(frame));
  process.stdout.write(JSON.stringify(line) + '\n');
});
api.on('error', () => process.stdout.write(JSON.stringify({ error: 'checksum mismatch' }) + '\n'));

const stream = fs.createReadStream(null, { fd: fd, autoClose: false, highWaterMark: 256 });
stream.on('data', (chunk) => {
  received = Buffer.concat([received, chunk]);
  try {
    api.parseRaw(chunk);
  } catch (e) {
    // A frame the package cannot read: said, and the parser starts afresh.
    process.stdout.write(JSON.stringify({ error: 'unreadable frame: ' + e.message }) + '\n');
    api.parseState.waiting = true;
  }
});
stream.on('error', () => {});

const rl = readline.createInterface({ input: process.stdin });
rl.on('line', (text) => {
  const at = text.indexOf(' ');
  const cmd = at < 0 ? text : text.slice(0, at);
  const arg = at < 0 ? '' : text.slice(at + 1);
  try {
    if (cmd === 'build') {
      const frame = revive(JSON.parse(arg));
      if (typeof frame.type === 'string') frame.type = C.FRAME_TYPE[frame.type];
      const bytes = api.buildFrame(frame);
      fs.writeSync(fd, bytes);
      process.stdout.write('sent ' + plain(bytes) + '\n');
    } else if (cmd === 'raw') {
      process.stdout.write('raw ' + plain(received) + '\n');
      received = Buffer.alloc(0);
    } else if (cmd === 'quit') {
      process.exit(0);
    } else {
      process.stdout.write('error unknown command ' + cmd + '\n');
    }
  } catch (e) {
    process.stdout.write('error ' + String(e.message).replace(/\n/g, ' ') + '\n');
  }
});
rl.on('close', () => process.exit(0));
process.stdout.write('ready\n');
