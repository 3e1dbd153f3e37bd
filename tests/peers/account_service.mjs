// The account service as the host's claim, unclaim and fleet report reach
// it: each body's signature is checked with WebCrypto against the key it
// carries (the 65-byte P-256 point, base64url; the signature r‖s) and the
// texts the service signs over. Prints its loopback port, then serves:
// every request is recorded and GET /seen gives the records.
//
// The app's sign-in too: POST /api/app/logins gives a link that expires
// after ACCOUNT_LOGIN_SECS (600); POST /api/app/token answers 202 for the
// first ACCOUNT_PENDING_POLLS (1) polls, then the token, once the secret
// hashes to the login's code; GET /api/app/computers lists
// ACCOUNT_COMPUTERS (1) computers to that token; DELETE /api/app/session
// ends it.
import http from 'node:http';
import { createHash, webcrypto } from 'node:crypto';

const loginSecs = Number(process.env.ACCOUNT_LOGIN_SECS ?? 600);
const pendingPolls = Number(process.env.ACCOUNT_PENDING_POLLS ?? 1);
const computerCount = Number(process.env.ACCOUNT_COMPUTERS ?? 1);
// How many claims a removal finds: 0 for a computer on no account.
const removedCount = Number(process.env.ACCOUNT_REMOVED ?? 1);
const logins = [];  // codes in order
// ACCOUNT_TOKENS: tokens taken as signed in from the start, comma-separated.
const tokens = new Set((process.env.ACCOUNT_TOKENS ?? '').split(',').filter(Boolean));
let polls = 0;

function appAnswer(req, body) {
  const path = req.url;
  if (req.method === 'POST' && path === '/api/app/logins') {
    if (body === null || typeof body.code !== 'string') return [400, { error: 'no code' }];
    logins.push(body.code);
    return [200, { url: `https://svc.test/login/${logins.length}`, expires: Math.floor(Date.now() / 1000) + loginSecs }];
  }
  if (req.method === 'POST' && path === '/api/app/token') {
    if (body === null || typeof body.secret !== 'string') return [400, { error: 'no secret' }];
    const code = createHash('sha256').update(`quelt-app-login-v1\n${body.secret}`).digest('base64url');
    if (!logins.includes(code)) return [403, { error: 'unknown login' }];
    polls += 1;
    if (polls <= pendingPolls) return [202, {}];
    const token = `tok-${logins.indexOf(code) + 1}`;
    tokens.add(token);
    return [200, { token }];
  }
  const bearer = (req.headers.authorization ?? '').replace(/^Bearer /, '');
  if (req.method === 'GET' && path === '/api/app/computers') {
    if (!tokens.has(bearer)) return [401, { error: 'signed out' }];
    const computers = [];
    for (let i = 0; i < computerCount; i += 1) computers.push({ id: `c${i}`, key: `k${i}`, name: `Computer ${i}`, online: i === 0 });
    return [200, { computers }];
  }
  if (req.method === 'DELETE' && path === '/api/app/session') {
    tokens.delete(bearer);
    return [200, {}];
  }
  return null;
}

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
  '/api/claims/remove': { removed: removedCount },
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
    const app = appAnswer(req, body);
    if (app !== null) {
      seen.push({ method: req.method, path: req.url, status: app[0] });
      res.writeHead(app[0], { 'content-type': 'application/json' });
      res.end(JSON.stringify(app[1]));
      return;
    }
    const ok = body !== null && await verified(req.url, body).catch(() => false);
    seen.push({ method: req.method, path: req.url, verified: ok });
    res.writeHead(ok ? 200 : 401, { 'content-type': 'application/json' });
    res.end(JSON.stringify(ok ? answers[req.url] : { error: 'bad signature' }));
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
