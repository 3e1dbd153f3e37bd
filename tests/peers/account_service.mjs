// The account service as the host's claim, unclaim and fleet report reach
// it: each body's signature is checked with WebCrypto against the key it
// carries (the 65-byte P-256 point, base64url; the signature r‖s) and the
// texts the service signs over. Prints its loopback port, then serves:
// every request is recorded and GET /seen gives the records.
import http from 'node:http';
import { webcrypto } from 'node:crypto';

const seen = [];

function texts(path, body) {
  switch (path) {
    case '/api/claims': return `quelt-claim-v1\n${body.code}\n${body.ts}\n${body.name}`;
    case '/api/claims/remove': return `quelt-unclaim-v1\n${body.ts}`;
    case '/api/fleet/report': return `quelt-fleet-v1\n${body.ts}\n${body.data}`;
    default: return null;
  }
}

async function verified(path, body) {
  const text = texts(path, body);
  if (text === null || typeof body.key !== 'string' || typeof body.sig !== 'string') return false;
  const key = await webcrypto.subtle.importKey('raw', Buffer.from(body.key, 'base64url'),
                                               { name: 'ECDSA', namedCurve: 'P-256' }, false, ['verify']);
  return webcrypto.subtle.verify({ name: 'ECDSA', hash: 'SHA-256' }, key, Buffer.from(body.sig, 'base64url'),
                                 new TextEncoder().encode(text));
}

const answers = {
  '/api/claims': { url: 'https://svc.test/claim?c=1', expires: 77 },
  '/api/claims/remove': { removed: 1 },
  '/api/fleet/report': {},
};

const server = http.createServer((req, res) => {
  let raw = '';
  req.on('data', (chunk) => { raw += chunk; });
  req.on('end', async () => {
    if (req.method === 'GET' && req.url === '/seen') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(seen));
      return;
    }
    let body = null;
    try { body = JSON.parse(raw); } catch { body = null; }
    const ok = body !== null && await verified(req.url, body).catch(() => false);
    seen.push({ method: req.method, path: req.url, verified: ok });
    res.writeHead(ok ? 200 : 401, { 'content-type': 'application/json' });
    res.end(JSON.stringify(ok ? answers[req.url] : { error: 'bad signature' }));
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
