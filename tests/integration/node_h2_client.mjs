// Node's own HTTP/2 client (its nghttp2 build, its settings and flow control)
// as a peer for the server. Reads a plan as JSON on standard input:
//
//   { "base": "http://127.0.0.1:PORT",
//     "settings": { ... },            // client SETTINGS, e.g. a tiny window
//     "requests": [ { "path": "/", "method": "GET", "headers": {},
//                     "pause_ms": 0,   // stop reading for a while after the first chunk
//                     "cancel": false, // reset the stream after the first chunk
//                     "hold": false,   // stop reading after the first chunk, say "held" on
//                                      // standard error, go on at SIGUSR2
//                     "keep": false    // return the (decoded) body itself, base64
//                   }, ... ],
//     "after": [ ...requests sent on the same session once those are done ] }
//
// and prints one JSON result per request, in plan order: status, headers,
// body length and SHA-256, the SHA-256 of the decoded body when it is
// content-encoded, and whether the stream ended, was cancelled or failed.
import http2 from 'node:http2';
import crypto from 'node:crypto';
import zlib from 'node:zlib';

const plan = JSON.parse(await new Promise((resolve) => {
  let text = '';
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (chunk) => { text += chunk; });
  process.stdin.on('end', () => resolve(text));
}));

// Streams stopped by "hold", resumed together at SIGUSR2 (installed before
// any request, so the signal is never the default one that kills).
const held = [];
let released = false;
process.on('SIGUSR2', () => {
  released = true;
  for (const stream of held.splice(0)) stream.resume();
});

const sha256 = (buffer) => crypto.createHash('sha256').update(buffer).digest('hex');

function decode(encoding, body) {
  if (encoding === 'br') return zlib.brotliDecompressSync(body);
  if (encoding === 'gzip') return zlib.gunzipSync(body);
  return null;
}

function run(session, wanted) {
  return new Promise((resolve) => {
    const headers = { ':method': wanted.method || 'GET', ':path': wanted.path, ...(wanted.headers || {}) };
    const stream = session.request(headers, { endStream: true });
    const result = { path: wanted.path, status: null, headers: {}, outcome: 'pending' };
    const chunks = [];
    let first = true;
    stream.on('response', (h) => {
      result.status = h[':status'];
      for (const [name, value] of Object.entries(h)) if (!name.startsWith(':')) result.headers[name] = value;
    });
    stream.on('data', (chunk) => {
      chunks.push(chunk);
      if (!first) return;
      first = false;
      if (wanted.cancel) {
        result.outcome = 'cancelled';
        stream.close(http2.constants.NGHTTP2_CANCEL);
      } else if (wanted.hold && !released) {
        stream.pause();
        held.push(stream);
        process.stderr.write('held\n');
      } else if (wanted.pause_ms) {
        stream.pause();
        setTimeout(() => stream.resume(), wanted.pause_ms);
      }
    });
    stream.on('end', () => { if (result.outcome === 'pending') result.outcome = 'ended'; });
    stream.on('error', (e) => { result.outcome = `error: ${e.code || e.message}`; });
    stream.on('close', () => {
      const body = Buffer.concat(chunks);
      result.length = body.length;
      result.sha256 = sha256(body);
      if (result.outcome === 'ended' && result.headers['content-encoding']) {
        try {
          const decoded = decode(result.headers['content-encoding'], body);
          result.decoded_sha256 = sha256(decoded);
          if (wanted.keep) result.decoded = decoded.toString('base64');
        } catch (e) {
          result.decoded_sha256 = `undecodable: ${e.message}`;
        }
      }
      resolve(result);
    });
  });
}

const session = http2.connect(plan.base, { settings: plan.settings || {} });
session.on('error', (e) => { console.error(`session error: ${e.message}`); process.exit(3); });
const results = await Promise.all((plan.requests || []).map((wanted) => run(session, wanted)));
for (const wanted of plan.after || []) results.push(await run(session, wanted));
session.close();
process.stdout.write(JSON.stringify(results));
