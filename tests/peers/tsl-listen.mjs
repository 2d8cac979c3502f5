// A TSL UMD receiver for the tests, decoding with an independent library:
//   node tsl-listen.mjs VERSION TRANSPORT [PORT]
// VERSION 3.1, 4.0 or 5.0; TRANSPORT udp or tcp; PORT 0 or absent for an
// ephemeral one. Listens on 127.0.0.1 only. Prints {"listening": PORT}
// once, then one JSON line per packet ({"error": ...} for one it cannot
// read), and {"connection": "open"|"closed"} for TCP peers.
import dgram from 'node:dgram';
import net from 'node:net';
import { v3, v4, v5 } from '@bitaffair/tsl-umd-protocol';

const [version, transport, portText] = process.argv.slice(2);
const port = Number(portText ?? 0);
const print = (obj) => process.stdout.write(JSON.stringify(obj) + '\n');

const parsers = {
  '3.1': (buf) => v3.parse(buf),
  '4.0': (buf) => v4.parse(buf),
  '5.0': (buf) => v5.parse(v5.isWrapped(buf) ? v5.unwrapFromStream(buf) : buf),
};
const parse = parsers[version];
if (!parse || !['udp', 'tcp'].includes(transport)) {
  process.stderr.write('usage: tsl-listen.mjs 3.1|4.0|5.0 udp|tcp [port]\n');
  process.exit(2);
}

const report = (buf) => {
  try {
    const packet = parse(buf);
    // The package reads a 4.0 label past its 16 bytes, into the checksum.
    if (typeof packet.label === 'string')
      packet.label = (version === '4.0' ? packet.label.slice(0, 16) : packet.label).trimEnd();
    print({ packet, bytes: buf.length });
  } catch (err) {
    print({ error: String(err.message ?? err), hex: buf.toString('hex') });
  }
};

// 3.1 and 4.0 have no framing of their own on a stream: the packets are
// cut by their length (18 bytes; 4.0 adds a checksum, the byte count and
// that many bytes).
const cutter = () => {
  let pending = Buffer.alloc(0);
  return (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    for (;;) {
      let length = 18;
      if (version === '4.0')
        length = pending.length >= 20 ? 20 + (pending[19] & 0x0f) : Infinity;
      if (pending.length < length)
        return;
      report(pending.subarray(0, length));
      pending = pending.subarray(length);
    }
  };
};

if (transport === 'udp') {
  const socket = dgram.createSocket('udp4');
  socket.on('message', (msg) => report(msg));
  socket.bind(port, '127.0.0.1', () => print({ listening: socket.address().port }));
} else {
  const server = net.createServer((conn) => {
    print({ connection: 'open' });
    if (version === '5.0') {
      const unwrap = new v5.StreamUnwrapTransformer();
      unwrap.on('data', (buf) => report(buf));
      conn.pipe(unwrap);
    } else {
      conn.on('data', cutter());
    }
    conn.on('close', () => print({ connection: 'closed' }));
    conn.on('error', () => {});
  });
  server.listen(port, '127.0.0.1', () => print({ listening: server.address().port }));
}
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
