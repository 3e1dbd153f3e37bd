// A new agent against a test host, through a standard OAuth client:
// discovery, registration, sign-in with PKCE approved from an owner device,
// code exchange, refresh rotation, reuse, revocation, client credentials and
// the management of its own registration.
// QUELT_OAUTH_BASE: the loopback listener; QUELT_HOST_PROGRAM and the
// host's QUELT_CONFIG_DIR for `quelt-host agents install`.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import crypto from 'node:crypto';
import * as oauth from 'oauth4webapi';
import * as jose from 'jose';
import { decideOnOwnerDevice } from './owner_device.mjs';

const base = process.env.QUELT_OAUTH_BASE;
const issuer = new URL(base);
const insecure = { [oauth.allowInsecureRequests]: true };
const redirectUri = 'http://127.0.0.1:7777/callback';

// fetch() keeps its own Host header; this one sends the given one.
function statusWithHost(path, host) {
  return new Promise((resolve, reject) => {
    const request = http.request(new URL(path, base), { headers: { host } }, (response) => {
      response.resume();
      resolve(response.statusCode);
    });
    request.on('error', reject);
    request.end();
  });
}

async function discover() {
  const response = await oauth.discoveryRequest(issuer, { ...insecure, algorithm: 'oauth2' });
  return oauth.processDiscoveryResponse(issuer, response);
}

async function register(as, metadata) {
  const response = await oauth.dynamicClientRegistrationRequest(as, metadata, insecure);
  assert.equal(response.status, 201);
  return oauth.processDynamicClientRegistrationResponse(response);
}

// Sign-in with PKCE, decided on an owner device.
async function signIn(as, client, { allow = 'yes', resource = `${base}/mcp`, registeredPort = 7777 } = {}) {
  const verifier = oauth.generateRandomCodeVerifier();
  const state = oauth.generateRandomState();
  const url = new URL(as.authorization_endpoint);
  // A loopback redirect URI matches on any port.
  const redirect = redirectUri.replace('7777', String(registeredPort));
  url.search = new URLSearchParams({
    client_id: client.client_id, redirect_uri: redirect, response_type: 'code', state, resource,
    code_challenge: await oauth.calculatePKCECodeChallenge(verifier), code_challenge_method: 'S256',
    scope: 'computer:use',
  });
  return { location: await decideOnOwnerDevice(url, { allow }), state, verifier, redirect };
}

async function exchange(as, client, auth, signedIn) {
  const params = oauth.validateAuthResponse(as, client, signedIn.location, signedIn.state);
  const response = await oauth.authorizationCodeGrantRequest(as, client, auth, params, signedIn.redirect,
    signedIn.verifier, insecure);
  return { response, params };
}

test('discovery names this server as its own issuer on every path', async () => {
  const as = await discover();
  assert.equal(as.issuer, base);
  assert.equal(as.token_endpoint, `${base}/oauth/token`);
  const pr = await fetch(`${base}/.well-known/oauth-protected-resource/mcp`);
  assert.equal(pr.headers.get('access-control-allow-origin'), '*');
  assert.equal(pr.headers.get('cache-control'), 'no-store');
  const doc = await pr.json();
  assert.deepEqual(doc.authorization_servers, [base]);
  assert.equal(doc.resource, `${base}/mcp`);
  const plain = await (await fetch(`${base}/.well-known/oauth-protected-resource`)).text();
  assert.equal(plain, JSON.stringify(doc));
  // Unknown names get 421, and the loopback listener serves no owner routes.
  assert.notEqual(await statusWithHost('/.well-known/oauth-authorization-server', 'evil.example'), 200);
  for (const ownerPath of ['/agent/v1/status', '/config.json', '/admin/api/acl']) {
    assert.equal((await fetch(`${base}${ownerPath}`)).status, 404, ownerPath);
  }
  // It does serve MCP: POST only, and a token first.
  const mcpGet = await fetch(`${base}/mcp`);
  assert.equal(mcpGet.status, 405);
  assert.equal(mcpGet.headers.get('allow'), 'POST');
  const mcpBare = await fetch(`${base}/mcp`, { method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }) });
  assert.equal(mcpBare.status, 401);
  assert.match(mcpBare.headers.get('www-authenticate') ?? '', /^Bearer /);
  const head = await fetch(`${base}/.well-known/oauth-authorization-server`, { method: 'HEAD' });
  assert.equal(head.status, 200);
  assert.equal((await head.text()).length, 0);
  const big = await fetch(`${base}/oauth/token`, { method: 'POST', body: new URLSearchParams({ x: 'y'.repeat(65535) }) });
  assert.equal(big.status, 413);
  const typed = await fetch(`${base}/oauth/token`, { method: 'POST', headers: { 'content-type': 'text/plain; charset=utf-8' },
    body: 'grant_type' });
  assert.equal(typed.status, 415);
  assert.equal(await typed.text(), 'Form requests must have `Content-Type: application/x-www-form-urlencoded`');
  assert.equal(typed.headers.get('access-control-allow-origin'), '*');
  const preflight = await fetch(`${base}/oauth/token`, { method: 'OPTIONS' });
  assert.equal(preflight.status, 204);
  assert.equal(preflight.headers.get('access-control-allow-origin'), '*');
  const notAllowed = await fetch(`${base}/oauth/register/x`, { method: 'OPTIONS' });
  assert.equal(notAllowed.status, 405);
  assert.equal(notAllowed.headers.get('access-control-allow-origin'), null);
});

test('a public client signs in, refreshes, and a replayed refresh token ends the grant', async () => {
  const as = await discover();
  const client = await register(as, { redirect_uris: [redirectUri], token_endpoint_auth_method: 'none',
    client_name: 'Flow <b>agent</b>' });
  assert.equal(client.client_id.length, 24);
  assert.ok(client.client_id.startsWith('qtc_'));
  assert.equal(client.client_secret, undefined);
  // A name given twice in a form keeps its last value.
  const twice = await fetch(as.token_endpoint, { method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded' },
    body: `grant_type=refresh_token&grant_type=password&client_id=${client.client_id}` });
  assert.equal((await twice.json()).error, 'unsupported_grant_type');
  const signedIn = await signIn(as, client, { registeredPort: 45678 });
  assert.equal(signedIn.location.searchParams.get('iss'), base);
  const { response } = await exchange(as, client, oauth.None(), signedIn);
  const tokens = await oauth.processAuthorizationCodeResponse(as, client, response);
  assert.ok(tokens.access_token.startsWith('qta_'));
  assert.ok(tokens.refresh_token.startsWith('qtr_'));
  assert.equal(tokens.expires_in, 600);
  assert.equal(tokens.scope, 'computer:use');

  const refreshed = await oauth.processRefreshTokenResponse(as, client,
    await oauth.refreshTokenGrantRequest(as, client, oauth.None(), tokens.refresh_token, insecure));
  assert.notEqual(refreshed.refresh_token, tokens.refresh_token);
  const newest = await oauth.processRefreshTokenResponse(as, client,
    await oauth.refreshTokenGrantRequest(as, client, oauth.None(), refreshed.refresh_token, insecure));
  // A token two rotations old: reuse, and the whole grant goes.
  const replay = await oauth.refreshTokenGrantRequest(as, client, oauth.None(), tokens.refresh_token, insecure);
  assert.equal(replay.status, 400);
  assert.deepEqual(await replay.json(), { error: 'invalid_grant', error_description: 'refresh token reused; access revoked' });
  const after = await oauth.refreshTokenGrantRequest(as, client, oauth.None(), newest.refresh_token, insecure);
  assert.equal((await after.json()).error_description, 'unknown, expired or revoked refresh token');
});

test('a secret client: a reused code revokes its grant; revocation ends every token', async () => {
  const as = await discover();
  const client = await register(as, { redirect_uris: [redirectUri], client_name: 'Basic agent' });
  assert.equal(client.token_endpoint_auth_method, 'client_secret_basic');
  assert.equal(client.client_secret.length, 47);
  const basic = oauth.ClientSecretBasic(client.client_secret);

  // A wrong secret is refused with the Basic challenge.
  const wrong = await oauth.refreshTokenGrantRequest(as, client, oauth.ClientSecretBasic('qts_nope'), 'x', insecure);
  assert.equal(wrong.status, 401);
  assert.equal(wrong.headers.get('www-authenticate'), 'Basic realm="quelt"');

  const signedIn = await signIn(as, client);
  const first = await exchange(as, client, basic, signedIn);
  const tokens = await oauth.processAuthorizationCodeResponse(as, client, first.response);
  const again = await oauth.authorizationCodeGrantRequest(as, client, basic, first.params, signedIn.redirect,
    signedIn.verifier, insecure);
  assert.equal((await again.json()).error_description, 'code already used');
  const dead = await oauth.refreshTokenGrantRequest(as, client, basic, tokens.refresh_token, insecure);
  assert.equal((await dead.json()).error, 'invalid_grant');

  // A new sign-in, then revoking its access token ends its refresh token too.
  const second = await signIn(as, client);
  const fresh = await oauth.processAuthorizationCodeResponse(as, client, (await exchange(as, client, basic, second)).response);
  // The approver is the device `tailscale whois` names.
  const listed = JSON.parse(execFileSync(process.env.QUELT_HOST_PROGRAM, ['agents', '--json'], { env: process.env }));
  assert.deepEqual(listed.grants.filter((g) => g.agent === 'Basic agent').map((g) => g.approved_by), ['bea-phone']);
  await oauth.processRevocationResponse(await oauth.revocationRequest(as, client, basic, fresh.access_token, insecure));
  const gone = await oauth.refreshTokenGrantRequest(as, client, basic, fresh.refresh_token, insecure);
  assert.equal((await gone.json()).error_description, 'unknown, expired or revoked refresh token');
});

test('a denial, a wrong verifier and a foreign resource are refused', async () => {
  const as = await discover();
  const client = await register(as, { redirect_uris: [redirectUri], token_endpoint_auth_method: 'client_secret_post' });
  const post = oauth.ClientSecretPost(client.client_secret);
  const denied = await signIn(as, client, { allow: 'no' });
  assert.equal(denied.location.searchParams.get('error'), 'access_denied');
  assert.equal(denied.location.searchParams.get('iss'), base);
  assert.equal(denied.location.searchParams.get('code'), null);

  const signedIn = await signIn(as, client);
  const params = oauth.validateAuthResponse(as, client, signedIn.location, signedIn.state);
  const bad = await oauth.authorizationCodeGrantRequest(as, client, post, params, signedIn.redirect,
    oauth.generateRandomCodeVerifier(), insecure);
  assert.equal((await bad.json()).error_description, "the code doesn't match this request");

  const foreign = new URL(as.authorization_endpoint);
  foreign.search = new URLSearchParams({ client_id: client.client_id, redirect_uri: redirectUri, response_type: 'code',
    state: 's', code_challenge: 'x', code_challenge_method: 'S256', resource: `${base}/other` });
  const sent = await fetch(foreign, { redirect: 'manual' });
  assert.equal(sent.status, 303);
  const back = new URL(sent.headers.get('location'));
  assert.equal(back.searchParams.get('error'), 'invalid_target');
  assert.equal(back.searchParams.get('state'), 's');
});

test('client credentials wait for the owner to install the client, then come without refresh', async () => {
  const as = await discover();
  const client = await register(as, { grant_types: ['client_credentials'], client_name: 'Unattended' });
  const basic = oauth.ClientSecretBasic(client.client_secret);
  const refused = await oauth.clientCredentialsGrantRequest(as, client, basic, {}, insecure);
  assert.equal((await refused.json()).error_description,
    'not installed on this computer; its owner can allow it with quelt agents install');
  execFileSync(process.env.QUELT_HOST_PROGRAM, ['agents', 'install', client.client_id], { env: process.env });
  const tokens = await oauth.processClientCredentialsResponse(as, client,
    await oauth.clientCredentialsGrantRequest(as, client, basic, {}, insecure));
  assert.ok(tokens.access_token.startsWith('qta_'));
  assert.equal(tokens.refresh_token, undefined);
});

test('a client reads, updates and deletes its registration, the token turning over each time', async () => {
  const as = await discover();
  const client = await register(as, { redirect_uris: [redirectUri], token_endpoint_auth_method: 'none',
    client_name: 'Managed' });
  const uri = client.registration_client_uri;
  assert.equal(uri, `${base}/oauth/register/${client.client_id}`);
  const get = (token) => fetch(uri, { headers: { authorization: `Bearer ${token}` } });
  const read = await get(client.registration_access_token);
  assert.equal(read.status, 200);
  const info = await read.json();
  assert.equal(info.client_name, 'Managed');
  assert.equal((await get(client.registration_access_token)).status, 401);
  const put = await fetch(uri, { method: 'PUT',
    headers: { authorization: `Bearer ${info.registration_access_token}`, 'content-type': 'application/json' },
    body: JSON.stringify({ redirect_uris: ['https://agent.example/cb'], token_endpoint_auth_method: 'none',
      client_id: client.client_id, client_name: '   ' }) });
  assert.equal(put.status, 200);
  const updated = await put.json();
  assert.deepEqual(updated.redirect_uris, ['https://agent.example/cb']);
  assert.equal(updated.client_name, 'Managed');
  const del = await fetch(uri, { method: 'DELETE', headers: { authorization: `Bearer ${updated.registration_access_token}` } });
  assert.equal(del.status, 204);
  assert.equal((await get(updated.registration_access_token)).status, 401);
});

// A loopback server of the test's own for client documents and key sets
// (test mode lets the host fetch http from 127.0.0.1).
async function documentServer(routes) {
  const server = http.createServer((req, res) => {
    const body = routes[req.url];
    if (body === undefined) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(typeof body === 'function' ? body() : body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { server, origin: `http://127.0.0.1:${server.address().port}` };
}

for (const alg of ['RS256', 'ES256']) {
  test(`private_key_jwt with ${alg}: inline keys, a key set URL, and a replayed assertion`, async () => {
    const as = await discover();
    const { publicKey, privateKey } = await jose.generateKeyPair(alg, { extractable: true });
    const jwk = { ...(await jose.exportJWK(publicKey)), kid: 'k1', alg };
    const inline = await register(as, { redirect_uris: [redirectUri], token_endpoint_auth_method: 'private_key_jwt',
      jwks: { keys: [jwk] } });
    const auth = oauth.PrivateKeyJwt({ key: privateKey, kid: 'k1' });
    const signedIn = await signIn(as, inline);
    const tokens = await oauth.processAuthorizationCodeResponse(as, inline,
      (await exchange(as, inline, auth, signedIn)).response);
    assert.ok(tokens.refresh_token.startsWith('qtr_'));

    // The same assertion twice: the second is a replay.
    const now = Math.floor(Date.now() / 1000);
    const assertion = await new jose.SignJWT({ jti: `j-${alg}` }).setProtectedHeader({ alg, kid: 'k1' })
      .setIssuer(inline.client_id).setSubject(inline.client_id).setAudience(base).setExpirationTime(now + 60)
      .sign(privateKey);
    const form = (a) => new URLSearchParams({ grant_type: 'refresh_token', refresh_token: 'qtr_none',
      client_assertion_type: 'urn:ietf:params:oauth:client-assertion-type:jwt-bearer', client_assertion: a });
    const post = (a) => fetch(as.token_endpoint, { method: 'POST', body: form(a) });
    assert.equal((await (await post(assertion)).json()).error, 'invalid_grant');
    assert.equal((await (await post(assertion)).json()).error_description, 'the assertion was already used');
    const elsewhere = await new jose.SignJWT({ jti: `k-${alg}` }).setProtectedHeader({ alg, kid: 'k1' })
      .setIssuer(inline.client_id).setSubject(inline.client_id).setAudience(`${base}/`).setExpirationTime(now + 60)
      .sign(privateKey);
    assert.equal((await (await post(elsewhere)).json()).error_description, 'the assertion is for another server');

    // Keys behind a jwks_uri, fetched by the host's curl.
    const { server, origin } = await documentServer({ '/jwks.json': JSON.stringify({ keys: [jwk] }) });
    try {
      const byUri = await register(as, { redirect_uris: [redirectUri], token_endpoint_auth_method: 'private_key_jwt',
        jwks_uri: `https://127.0.0.1/unused` });
      assert.equal(byUri.jwks_uri, 'https://127.0.0.1/unused');
      const updated = await fetch(byUri.registration_client_uri, { method: 'PUT',
        headers: { authorization: `Bearer ${byUri.registration_access_token}`, 'content-type': 'application/json' },
        body: JSON.stringify({ redirect_uris: [redirectUri], token_endpoint_auth_method: 'private_key_jwt',
          jwks_uri: 'http://127.0.0.1/x' }) });
      // Registration takes https key sets only.
      assert.equal((await updated.json()).error_description, 'jwks_uri must be an https URL');
      const document = { client_id: `${origin}/client-${alg}.json`, redirect_uris: [redirectUri],
        token_endpoint_auth_method: 'private_key_jwt', jwks_uri: `${origin}/jwks.json`, client_name: `Doc ${alg}` };
      server.removeAllListeners('request');
      server.on('request', (req, res) => {
        const bodies = { [`/client-${alg}.json`]: JSON.stringify(document), '/jwks.json': JSON.stringify({ keys: [jwk] }) };
        res.writeHead(bodies[req.url] ? 200 : 404, { 'content-type': 'application/json' });
        res.end(bodies[req.url] ?? '');
      });
      const docClient = { client_id: document.client_id, token_endpoint_auth_method: 'private_key_jwt' };
      const docSignIn = await signIn(as, docClient);
      const docTokens = await oauth.processAuthorizationCodeResponse(as, docClient,
        (await exchange(as, docClient, auth, docSignIn)).response);
      assert.ok(docTokens.access_token.startsWith('qta_'));
    } finally {
      server.close();
    }
  });
}

// Browsers drop tabs and line breaks from an address: the consent page would
// name one site while the browser went to another.
test('redirect URIs of bytes no address holds are refused at registration and at sign-in', async () => {
  const as = await discover();
  const refused = await fetch(as.registration_endpoint, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ redirect_uris: ['https://agent.example\t.evil.example/cb'], token_endpoint_auth_method: 'none' }),
  });
  assert.equal(refused.status, 400);
  assert.equal((await refused.json()).error, 'invalid_redirect_uri');

  const client = await register(as, { redirect_uris: ['https://agent.example/cb'], token_endpoint_auth_method: 'none' });
  for (const bad of ['https://agent.example/cb\u0001', 'https://agent.example/cb\t', 'https://agent.example/cb\r\nX: y',
    'https://agent.example/cb ', 'https://agent.example/cb\u007f', 'https://agent.example/c\u00e9']) {
    const url = new URL(as.authorization_endpoint);
    url.search = new URLSearchParams({ client_id: client.client_id, redirect_uri: bad, response_type: 'code',
      code_challenge: 'x', code_challenge_method: 'S256' });
    const r = await fetch(url, { redirect: 'manual' });
    assert.equal(r.status, 400, JSON.stringify(bad));
    assert.equal(r.headers.get('location'), null);
    assert.match(await r.text(), /Can&#39;t sign in/);
  }
});

test('client documents: bad URLs are refused before any fetch, bad documents after it', async () => {
  const as = await discover();
  const { server, origin } = await documentServer({
    '/other.json': JSON.stringify({ client_id: 'https://elsewhere.example/c.json', redirect_uris: [redirectUri] }),
    '/secret.json': () => JSON.stringify({ client_id: `${origin}/secret.json`, redirect_uris: [redirectUri],
      token_endpoint_auth_method: 'client_secret_basic' }),
    '/notjson.json': 'not json',
    '/big.json': 'x'.repeat(65537),
  });
  const page = async (clientId) => {
    const url = new URL(as.authorization_endpoint);
    url.search = new URLSearchParams({ client_id: clientId, redirect_uri: redirectUri, response_type: 'code',
      code_challenge: 'x', code_challenge_method: 'S256' });
    const r = await fetch(url, { redirect: 'manual' });
    return { status: r.status, text: await r.text() };
  };
  try {
    for (const bad of [`${origin}/`, `${origin}/a/../b.json`, `${origin}/c.json#x`, 'https://user@example.com/c.json']) {
      const r = await page(bad);
      assert.equal(r.status, 400, bad);
      assert.match(r.text, /that client_id isn&#39;t a valid metadata document URL/, bad);
    }
    assert.match((await page(`${origin}/other.json`)).text, /names another client_id/);
    assert.match((await page(`${origin}/secret.json`)).text, /authenticates with none or private_key_jwt/);
    for (const broken of ['/notjson.json', '/big.json', '/missing.json']) {
      assert.match((await page(`${origin}${broken}`)).text,
        /couldn&#39;t read the client&#39;s metadata: couldn&#39;t fetch it/, broken);
    }
  } finally {
    server.close();
  }
});

test('keys and signatures that are refused: a P-384 key, a DER signature, RSA 1024', async () => {
  const as = await discover();
  const b64 = (v) => Buffer.from(typeof v === 'string' ? v : JSON.stringify(v)).toString('base64url');
  const cases = [
    { name: 'P-384 key under ES256', type: 'ec', options: { namedCurve: 'P-384' }, alg: 'ES256', dsa: 'ieee-p1363' },
    { name: 'DER signature', type: 'ec', options: { namedCurve: 'P-256' }, alg: 'ES256', dsa: 'der' },
    { name: 'RSA 1024', type: 'rsa', options: { modulusLength: 1024 }, alg: 'RS256' },
    // The same construction with fitting keys passes, so the refusals above are the keys' own.
    { name: 'P-256, raw r||s', type: 'ec', options: { namedCurve: 'P-256' }, alg: 'ES256', dsa: 'ieee-p1363', ok: true },
    { name: 'RSA 2048', type: 'rsa', options: { modulusLength: 2048 }, alg: 'RS256', ok: true },
  ];
  for (const c of cases) {
    const { publicKey, privateKey } = crypto.generateKeyPairSync(c.type, c.options);
    const jwk = { ...publicKey.export({ format: 'jwk' }), kid: 'k' };
    const client = await register(as, { redirect_uris: [redirectUri], token_endpoint_auth_method: 'private_key_jwt',
      jwks: { keys: [jwk] } });
    const now = Math.floor(Date.now() / 1000);
    const input = `${b64({ alg: c.alg, kid: 'k' })}.${b64({ iss: client.client_id, sub: client.client_id, aud: base,
      exp: now + 60, jti: c.name })}`;
    const signature = crypto.sign('sha256', Buffer.from(input), c.dsa ? { key: privateKey, dsaEncoding: c.dsa } : privateKey);
    const r = await fetch(as.token_endpoint, { method: 'POST', body: new URLSearchParams({ grant_type: 'refresh_token',
      refresh_token: 'x', client_assertion_type: 'urn:ietf:params:oauth:client-assertion-type:jwt-bearer',
      client_assertion: `${input}.${signature.toString('base64url')}` }) });
    if (c.ok) {
      assert.equal((await r.json()).error_description, 'unknown, expired or revoked refresh token', c.name);
    } else {
      assert.equal(r.status, 401, c.name);
      assert.equal((await r.json()).error_description, 'bad client assertion signature', c.name);
    }
  }
});

test('the decide form: another site, another browser, and a second decision', async () => {
  const as = await discover();
  const client = await register(as, { redirect_uris: [redirectUri], token_endpoint_auth_method: 'none' });
  const url = new URL(as.authorization_endpoint);
  url.search = new URLSearchParams({ client_id: client.client_id, response_type: 'code', code_challenge: 'x',
    code_challenge_method: 'S256', state: 'a b&c' });
  const page = await fetch(url, { redirect: 'manual' });
  const id = (await page.text()).match(/name=id value="([^"]+)"/)[1];
  const cookie = page.headers.get('set-cookie').split(';')[0];
  const decide = (headers, allow = 'yes') => fetch(new URL('/oauth/authorize/decide', base), {
    method: 'POST', redirect: 'manual', headers: { 'content-type': 'application/x-www-form-urlencoded', ...headers },
    body: new URLSearchParams({ id, allow }) });
  assert.equal((await decide({ cookie, origin: 'https://evil.example' })).status, 403);
  const stranger = await decide({});
  assert.equal(stranger.status, 403);
  assert.match(await stranger.text(), /Request expired/);
  const denied = await decide({ cookie, origin: base }, 'YES');
  assert.equal(denied.status, 303);
  const back = new URL(denied.headers.get('location'));
  assert.equal(back.searchParams.get('error'), 'access_denied');
  assert.equal(back.searchParams.get('state'), 'a b&c');
  assert.match(denied.headers.get('location'), /state=a%20b%26c/);
  assert.equal((await decide({ cookie })).status, 403, 'the request has left the table');
});
