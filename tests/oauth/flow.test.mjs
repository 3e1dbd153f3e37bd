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
import * as oauth from 'oauth4webapi';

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

// The person's browser on an owner device: the consent page, its cookie,
// then Approve (or Deny).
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
  const page = await fetch(url, { redirect: 'manual' });
  assert.equal(page.status, 200);
  const html = await page.text();
  assert.match(html, /Allow this agent\?/);
  assert.match(html, /name=allow value=yes class=primary disabled/);
  const id = html.match(/name=id value="([^"]+)"/)[1];
  const cookie = page.headers.get('set-cookie').split(';')[0];
  assert.ok(cookie.startsWith(`quelt_consent_${id}=`));
  const decided = await fetch(new URL('/oauth/authorize/decide', base), {
    method: 'POST', redirect: 'manual',
    headers: { cookie, 'content-type': 'application/x-www-form-urlencoded' },
    body: new URLSearchParams({ id, allow }),
  });
  assert.equal(decided.status, 303);
  assert.equal(decided.headers.get('cache-control'), 'no-store');
  return { location: new URL(decided.headers.get('location')), state, verifier, redirect };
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
  assert.equal((await fetch(`${base}/agent/v1/status`)).status, 404);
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
