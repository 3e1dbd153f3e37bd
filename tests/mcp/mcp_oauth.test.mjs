// The MCP SDK's streamable HTTP client with its OAuth provider against a
// test host's /mcp, as an agent from anywhere meets it: the challenge,
// discovery, registration, sign-in approved on an owner device, tokens,
// tools by scope, the hourly budget and a refresh after an expired token.
// QUELT_OAUTH_BASE: the listener to use; QUELT_CONFIG_DIR: the host's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport, StreamableHTTPError } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { auth, UnauthorizedError } from '@modelcontextprotocol/sdk/client/auth.js';
import { decideOnOwnerDevice } from '../oauth/owner_device.mjs';

const base = process.env.QUELT_OAUTH_BASE;
const mcpUrl = new URL(`${base}/mcp`);
const metadataUrl = `${base}/.well-known/oauth-protected-resource/mcp`;
const redirectUrl = 'http://127.0.0.1:7777/callback';
const HOURLY_ACTIONS = 1500;

// What the SDK sent, as "METHOD /path status", with the challenges it got.
function recorder() {
  const seen = [];
  const challenges = [];
  const fetchFn = async (url, init = {}) => {
    const response = await fetch(url, init);
    seen.push(`${init.method ?? 'GET'} ${new URL(url).pathname} ${response.status}`);
    const challenge = response.headers.get('www-authenticate');
    if (challenge) challenges.push(`${response.status} ${challenge}`);
    return response;
  };
  return { seen, challenges, fetchFn, posts: () => seen.filter((s) => s.startsWith('POST')) };
}

// An agent's OAuth provider kept in memory; its browser is an owner device
// that approves, and the code it was sent back with waits in `code`.
function provider(name, authMethod = 'none') {
  const p = {
    saved: {},
    authorizationUrl: undefined,
    code: undefined,
    get redirectUrl() { return redirectUrl; },
    get clientMetadata() {
      return { client_name: name, redirect_uris: [redirectUrl], token_endpoint_auth_method: authMethod,
        grant_types: ['authorization_code', 'refresh_token'], response_types: ['code'] };
    },
    state: () => 'st-' + name.length,
    clientInformation: () => p.saved.client,
    saveClientInformation: (c) => { p.saved.client = c; },
    tokens: () => p.saved.tokens,
    saveTokens: (t) => { p.saved.tokens = t; },
    saveCodeVerifier: (v) => { p.saved.verifier = v; },
    codeVerifier: () => p.saved.verifier,
    async redirectToAuthorization(url) {
      p.authorizationUrl = url;
      const back = await decideOnOwnerDevice(url);
      assert.equal(back.origin + back.pathname, redirectUrl);
      assert.equal(back.searchParams.get('state'), p.state());
      assert.equal(back.searchParams.get('iss'), base);
      p.code = back.searchParams.get('code');
    },
  };
  return p;
}

async function connected(agent, rec) {
  const client = new Client({ name: 'quelt-oauth-test', version: '1' });
  const transport = new StreamableHTTPClientTransport(mcpUrl, { authProvider: agent, fetch: rec.fetchFn });
  await client.connect(transport);
  return { client, transport };
}

const post = (token, message) => fetch(mcpUrl, {
  method: 'POST',
  headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json', accept: 'application/json' },
  body: JSON.stringify(message),
});

// Every access token of the client's grant past its time, as the clock
// would leave them; the file is replaced whole so the host never reads half.
function expireAccess(clientId) {
  const path = join(process.env.QUELT_CONFIG_DIR, 'agents.json');
  const store = JSON.parse(readFileSync(path, 'utf8'));
  const grants = store.grants.filter((g) => g.client_id === clientId && !g.revoked);
  assert.equal(grants.length, 1);
  assert.ok(grants[0].access.length > 0);
  for (const a of grants[0].access) a.expires = Math.floor(Date.now() / 1000) - 1;
  writeFileSync(path + '.edit', JSON.stringify(store), { mode: 0o600 });
  renameSync(path + '.edit', path);
}

function pngSize(b64) {
  const png = Buffer.from(b64, 'base64');
  assert.equal(png.toString('latin1', 1, 4), 'PNG');
  return [png.readUInt32BE(16), png.readUInt32BE(20)];
}

// The budget is per clock hour: start a counting run with room before the hour turns.
async function awayFromTheHour(seconds) {
  const left = 3600 - (Math.floor(Date.now() / 1000) % 3600);
  if (left < seconds) await new Promise((r) => setTimeout(r, (left + 1) * 1000));
}

// A public client, and confidential ones with the SDK authenticating itself.
for (const method of ['none', 'client_secret_basic', 'client_secret_post']) {
  test(`an agent (${method}) signs in through the SDK, works under its grant, refreshes past an expired token`,
    async () => {
    const agent = provider(`SDK agent ${method}`, method);
    const rec = recorder();
    const client = new Client({ name: 'quelt-oauth-test', version: '1' });
    const first = new StreamableHTTPClientTransport(mcpUrl, { authProvider: agent, fetch: rec.fetchFn });
    await assert.rejects(client.connect(first), UnauthorizedError);
    assert.deepEqual(rec.seen, [
      'POST /mcp 401',
      'GET /.well-known/oauth-protected-resource/mcp 200',
      'GET /.well-known/oauth-authorization-server 200',
      'POST /oauth/register 201',
    ]);
    assert.deepEqual(rec.challenges, [`401 Bearer resource_metadata="${metadataUrl}"`]);
    assert.ok(agent.saved.client.client_id.startsWith('qtc_'));
    assert.equal(agent.saved.client.token_endpoint_auth_method, method);
    assert.equal(agent.saved.client.client_secret === undefined, method === 'none');
    const asked = agent.authorizationUrl.searchParams;
    assert.equal(agent.authorizationUrl.origin + agent.authorizationUrl.pathname, `${base}/oauth/authorize`);
    assert.equal(asked.get('resource'), `${base}/mcp`);
    assert.equal(asked.get('scope'), 'computer:view computer:use');
    assert.equal(asked.get('code_challenge_method'), 'S256');
    assert.ok(agent.code);

    await first.finishAuth(agent.code);
    assert.equal(rec.seen.at(-1), 'POST /oauth/token 200');
    const tokens = agent.saved.tokens;
    assert.ok(tokens.access_token.startsWith('qta_'));
    assert.ok(tokens.refresh_token.startsWith('qtr_'));
    assert.equal(tokens.scope, 'computer:view computer:use');
    await client.close();

    const { client: user, transport } = await connected(agent, rec);
    try {
      assert.equal(transport.protocolVersion, '2025-11-25');
      assert.equal(user.getServerVersion().name, 'quelt');
      // Versions it knows are echoed; others get its newest.
      for (const [version, answer] of [['2025-03-26', '2025-03-26'], ['2025-06-18', '2025-06-18'],
        ['2025-11-25', '2025-11-25'], ['2024-11-05', '2025-11-25'], [7, '2025-11-25']]) {
        const r = await post(tokens.access_token, { jsonrpc: '2.0', id: 1, method: 'initialize',
          params: { protocolVersion: version, capabilities: {}, clientInfo: { name: 'raw', version: '1' } } });
        assert.equal((await r.json()).result.protocolVersion, answer, String(version));
      }
      const names = (await user.listTools()).tools.map((t) => t.name);
      assert.equal(names.length, 20);
      assert.ok(names.includes('click') && names.includes('batch'));

      // An access token past its time: 401 invalid_token, a refresh, and the same call again.
      expireAccess(agent.saved.client.client_id);
      const shot = await user.callTool({ name: 'screenshot', arguments: {} });
      assert.equal(shot.isError, undefined, JSON.stringify(shot));
      pngSize(shot.content[0].data);
      assert.deepEqual(rec.posts().slice(-3), ['POST /mcp 401', 'POST /oauth/token 200', 'POST /mcp 200']);
      assert.equal(rec.challenges.at(-1), `401 Bearer resource_metadata="${metadataUrl}", error="invalid_token"`);
      assert.notEqual(agent.saved.tokens.refresh_token, tokens.refresh_token);
      assert.equal((await post(tokens.access_token, { jsonrpc: '2.0', id: 2, method: 'ping' })).status, 401);
    } finally {
      await user.close();
    }
  });
}

test('the hourly budget counts a screenshot once and a batch once', async () => {
  const agent = provider('Budget agent');
  const rec = recorder();
  await assert.rejects(connected(agent, rec), UnauthorizedError);
  await new StreamableHTTPClientTransport(mcpUrl, { authProvider: agent, fetch: rec.fetchFn }).finishAuth(agent.code);
  await awayFromTheHour(60);
  const { client } = await connected(agent, rec);
  try {
    const shot = await client.callTool({ name: 'screenshot', arguments: {} });
    pngSize(shot.content[0].data);
    const batch = await client.callTool({ name: 'batch', arguments: { steps: [
      { tool: 'move_pointer', x: 3, y: 3 }, { tool: 'pause', ms: 1 }, { tool: 'move_pointer', x: 4, y: 4 },
      { tool: 'scroll', x: 4, y: 4, dy: 1 }, { tool: 'move_pointer', x: 5, y: 5 }] } });
    assert.equal(batch.isError, undefined, JSON.stringify(batch));
    assert.equal(batch.content[0].text.split('\n').length, 5);

    // list_displays counts one each: what is left of the hour's actions
    // is the budget less the two calls above.
    const token = agent.saved.tokens.access_token;
    const call = (id) => post(token, { jsonrpc: '2.0', id, method: 'tools/call',
      params: { name: 'list_displays', arguments: {} } }).then((r) => r.json());
    let allowed = 0;
    let refused = 0;
    let next = 0;
    const worker = async () => {
      while (next < HOURLY_ACTIONS + 5) {
        const reply = await call(next++);
        if (reply.result.isError) {
          assert.match(reply.result.content[0].text, /^This agent used its 1500 actions for this hour\./);
          refused += 1;
        } else {
          allowed += 1;
        }
      }
    };
    await Promise.all(Array.from({ length: 8 }, worker));
    assert.equal(allowed, HOURLY_ACTIONS - 2);
    assert.equal(refused, 7);
    const over = await client.callTool({ name: 'screenshot', arguments: {} });
    assert.equal(over.isError, true);
  } finally {
    await client.close();
  }
});

test('a computer:view grant sees no input tool, and one is refused with the insufficient-scope 403', async () => {
  const agent = provider('Viewer agent');
  const rec = recorder();
  // An agent that wants less than everything asks for it.
  assert.equal(await auth(agent, { serverUrl: mcpUrl, scope: 'computer:view', fetchFn: rec.fetchFn }), 'REDIRECT');
  assert.equal(agent.authorizationUrl.searchParams.get('scope'), 'computer:view');
  assert.equal(await auth(agent, { serverUrl: mcpUrl, authorizationCode: agent.code, fetchFn: rec.fetchFn }),
    'AUTHORIZED');
  assert.equal(agent.saved.tokens.scope, 'computer:view');
  const { client } = await connected(agent, rec);
  try {
    const names = (await client.listTools()).tools.map((t) => t.name);
    assert.deepEqual(names, ['list_displays', 'screenshot', 'list_apps', 'snapshot', 'wait_for_change', 'record']);
    const shot = await client.callTool({ name: 'screenshot', arguments: {} });
    pngSize(shot.content[0].data);

    const challenged = rec.challenges.length;
    const refused = await client.callTool({ name: 'click', arguments: { x: 1, y: 1 } }).catch((e) => e);
    assert.ok(refused instanceof StreamableHTTPError, String(refused));
    assert.equal(refused.code, 403);
    assert.equal(rec.challenges[challenged], `403 Bearer error="insufficient_scope", ` +
      `scope="computer:view computer:use", resource_metadata="${metadataUrl}"`);
    // The grant stays as it was: the SDK's retry after refreshing is refused the same way.
    assert.equal(rec.posts().at(-1), 'POST /mcp 403');
    const raw = await post(agent.saved.tokens.access_token, { jsonrpc: '2.0', id: 9, method: 'tools/call',
      params: { name: 'press_keys', arguments: { keys: 'a' } } });
    assert.equal(raw.status, 403);
    assert.deepEqual(await raw.json(),
      { jsonrpc: '2.0', id: 9, error: { code: -32001, message: "this agent's grant doesn't include computer:use" } });
  } finally {
    await client.close();
  }
});

test('a body past 64 KiB is refused with the headers of the routes\' own answers', async () => {
  const local = 'http://localhost:3000';
  for (const [path, origin, allowed] of [['/mcp', local, local], ['/mcp', undefined, null],
    ['/oauth/token', undefined, '*'], ['/oauth/register', local, '*']]) {
    const headers = { 'content-type': 'application/json', ...(origin ? { origin } : {}) };
    const r = await fetch(`${base}${path}`, { method: 'POST', headers, body: 'x'.repeat(65537) });
    const label = `${path} ${origin}`;
    assert.equal(r.status, 413, label);
    assert.match(await r.text(), /^Failed to buffer the request body: length limit exceeded/, label);
    assert.equal(r.headers.get('cache-control'), 'no-store', label);
    assert.equal(r.headers.get('access-control-allow-origin'), allowed, label);
    if (allowed) assert.match(r.headers.get('access-control-expose-headers'), /www-authenticate/, label);
  }
});
