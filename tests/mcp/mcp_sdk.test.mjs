// The MCP SDK's client against a test-mode host: `quelt-host mcp` over
// standard input and output, and POST /mcp with grants' access tokens.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const HOST = process.env.QUELT_HOST;
const GOLDEN = process.env.QUELT_MCP_GOLDEN;
const TOKEN = 'mcp-sdk-test-token-0123456789';
const VIEW_TOKEN = 'qta_view_only_token_for_the_test';
const USE_TOKEN = 'qta_use_token_for_the_test';
const STALE_TOKEN = 'qta_expired_token_for_the_test';

let dir, config, host, base, hostLog = '';

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const hash = (t) => createHash('sha256').update(t).digest('base64url');

function grant(id, scopes, access) {
  const now = Math.floor(Date.now() / 1000);
  return {
    id, client_id: 'qtc_test', client_name: 'Test agent', domain: 'example.test', subject: 'user', scopes,
    created: now - 60, last_used: now - 60, approved_by: 'owner', revoked: false, retired: [], rotated: 0, access,
  };
}

async function waitFor(fn, ms) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      if (await fn()) return;
    } catch {}
    if (Date.now() > end) throw new Error('timed out; host said:\n' + hostLog.slice(-4000));
    await new Promise((r) => setTimeout(r, 200));
  }
}

const authed = (path, init = {}) =>
  fetch(base + path, { ...init, headers: { authorization: `Bearer ${TOKEN}`, ...(init.headers || {}) } });

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'quelt-mcp-sdk-'));
  config = join(dir, 'config');
  mkdirSync(config, { recursive: true, mode: 0o700 });
  writeFileSync(join(config, 'token'), TOKEN + '\n', { mode: 0o600 });
  const now = Math.floor(Date.now() / 1000);
  writeFileSync(join(config, 'agents.json'), JSON.stringify({
    enabled: true, public: false, clients: [],
    grants: [
      grant('grant_view00000000000', ['computer:view'], [{ hash: hash(VIEW_TOKEN), expires: now + 3600 }]),
      grant('grant_use000000000000', ['computer:use'],
            [{ hash: hash(STALE_TOKEN), expires: now - 1 }, { hash: hash(USE_TOKEN), expires: now + 3600 }]),
    ],
  }), { mode: 0o600 });
  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  const env = { ...process.env, QUELT_CONFIG_DIR: config, QUELT_NO_MENUBAR: '1' };
  delete env.XDG_RUNTIME_DIR;
  delete env.QUELT_SUPPORT;
  host = spawn(HOST, ['--test', '--bind', '127.0.0.1', '--http-port', String(port), '--wt-port',
                      String(await freePort()), '--log-dir', join(dir, 'logs')], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  host.stdout.on('data', (d) => { hostLog += d; });
  host.stderr.on('data', (d) => { hostLog += d; });
  await waitFor(async () => (await authed('/agent/v1/displays')).status === 200, 120000);
});

after(() => {
  host?.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
});

async function stdioClient() {
  const transport = new StdioClientTransport({
    command: HOST,
    args: ['mcp', '--url', base + '/', '--token-file', join(config, 'token')],
    env: { ...process.env, QUELT_CONFIG_DIR: config },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'quelt-test', version: '1' });
  await client.connect(transport);
  return client;
}

async function recordedInput() {
  return (await (await fetch(base + '/test/input')).json()).events;
}

// Width and height of a PNG from its IHDR chunk.
function pngSize(b64) {
  const png = Buffer.from(b64, 'base64');
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(png.toString('latin1', 12, 16), 'IHDR');
  return [png.readUInt32BE(16), png.readUInt32BE(20)];
}

test('over standard input and output, as an agent uses it', async () => {
  const client = await stdioClient();
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'quelt', version: '0.21.0' });
    assert.match(client.getInstructions(), /^Quelt gives you a real computer/);
    const { tools } = await client.listTools();
    assert.deepEqual(tools, JSON.parse(readFileSync(GOLDEN, 'utf8')));

    const shot = await client.callTool({ name: 'screenshot', arguments: { display: 0 } });
    assert.equal(shot.isError, undefined);
    assert.equal(shot.content[0].type, 'image');
    const [w, h] = pngSize(shot.content[0].data);
    assert.match(shot.content[1].text, new RegExp(`^Display 0: screenshot ${w}\u00d7${h} pixels`));

    await fetch(base + '/test/input', { method: 'DELETE' });
    const click = await client.callTool({ name: 'click', arguments: { x: 10, y: 10, screenshot_after: true } });
    assert.equal(click.isError, undefined, JSON.stringify(click));
    assert.deepEqual(click.content.map((c) => c.type), ['text', 'image', 'text']);
    assert.match(click.content[0].text, /^Done\./);
    pngSize(click.content[1].data);
    const clicked = (await recordedInput()).length;
    assert.ok(clicked > 0);

    // The third step fails: the fourth and fifth never reach the computer.
    const batch = await client.callTool({ name: 'batch', arguments: { steps: [
      { tool: 'move_pointer', x: 5, y: 5 }, { tool: 'pause', ms: 1 }, { tool: 'click', x: 'left', y: 5 },
      { tool: 'click', x: 20, y: 20 }, { tool: 'press_keys', keys: 'a' }] } });
    assert.equal(batch.isError, true);
    const lines = batch.content[0].text.split('\n');
    assert.equal(lines[0], '1. move_pointer: done');
    assert.equal(lines[1], '2. pause: 1 ms');
    assert.match(lines[2], /^3\. failed: /);
    assert.equal(lines[3], 'Stopped there: steps 4\u20135 weren\'t run.');
    const after = await recordedInput();
    assert.ok(after.length > clicked, 'the move arrived');
    assert.ok(!after.slice(clicked).some((e) => JSON.stringify(e).includes('"key')), JSON.stringify(after));

    // A ping sent behind a question nobody answers is answered first.
    const order = [];
    const question = client.callTool({ name: 'confirm', arguments: { action: 'Delete it?', wait_seconds: 3 } })
      .then((r) => { order.push('confirm'); return r; });
    await new Promise((r) => setTimeout(r, 300));
    await client.ping().then(() => order.push('ping'));
    const pending = await question;
    assert.deepEqual(order, ['ping', 'confirm']);
    assert.match(pending.content[0].text, /^The person hasn't answered yet \(question \d+\)\. Don't take the action\./);
  } finally {
    await client.close();
  }
});

test('standard output carries replies only, the tool list byte for byte', async () => {
  const child = spawn(HOST, ['mcp', '--url', base, '--token-file', join(config, 'token')],
                      { env: { ...process.env, QUELT_CONFIG_DIR: config }, stdio: ['pipe', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  child.stdin.write('{"jsonrpc":"2.0","method":"notifications/initialized"}\n\nnot json\n');
  child.stdin.write('{"jsonrpc":"2.0","id":5,"method":"ping"}\n');
  assert.equal((await lines.next()).value, '{"jsonrpc":"2.0","id":5,"result":{}}');
  child.stdin.write('{"jsonrpc":"2.0","id":6,"method":"tools/list"}\r\n');
  const golden = readFileSync(GOLDEN, 'utf8').trimEnd();
  assert.equal((await lines.next()).value, `{"jsonrpc":"2.0","id":6,"result":{"tools":${golden}}}`);
  child.stdin.end();
  await new Promise((r) => child.once('exit', r));
  assert.equal(err, `quelt mcp: using ${base}\n`);
  assert.ok(!err.includes(TOKEN));
});

test('the end of input ends the command once every request read is answered', async () => {
  const child = spawn(HOST, ['mcp', '--url', base, '--token-file', join(config, 'token')],
                      { env: { ...process.env, QUELT_CONFIG_DIR: config }, stdio: ['pipe', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  // As a pipe gives them: the requests, then at once the end of input.
  child.stdin.end('{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"confirm",' +
                  '"arguments":{"action":"Wait for me","wait_seconds":2}}}\n' +
                  '{"jsonrpc":"2.0","id":2,"method":"ping"}\n');
  const code = await new Promise((r) => child.once('exit', r));
  assert.equal(code, 0);
  const replies = out.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(replies.map((r) => r.id).sort(), [1, 2], out);
  const question = replies.find((r) => r.id === 1);
  assert.match(question.result.content[0].text, /^The person hasn't answered yet \(question \d+\)\./);
});

async function httpClient(token) {
  const transport = new StreamableHTTPClientTransport(new URL(base + '/mcp'), {
    requestInit: { headers: { authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: 'quelt-http-test', version: '1' });
  await client.connect(transport);
  return client;
}

const post = (token, message) => fetch(base + '/mcp', {
  method: 'POST',
  headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json', accept: 'application/json' },
  body: typeof message === 'string' ? message : JSON.stringify(message),
});

test('over HTTP under a grant', async () => {
  const viewer = await httpClient(VIEW_TOKEN);
  try {
    assert.equal(viewer.getServerVersion().name, 'quelt');
    const names = (await viewer.listTools()).tools.map((t) => t.name);
    assert.deepEqual(names, ['list_displays', 'screenshot', 'list_apps', 'snapshot', 'wait_for_change', 'record']);
    const shot = await viewer.callTool({ name: 'screenshot', arguments: {} });
    pngSize(shot.content[0].data);
  } finally {
    await viewer.close();
  }
  const user = await httpClient(USE_TOKEN);
  try {
    const { tools } = await user.listTools();
    assert.equal(tools.length, 20);
    assert.ok(tools.every((t) => !('machine' in t.inputSchema.properties)));
    assert.ok(!tools.some((t) => t.name === 'run_command' || t.name === 'list_machines'));
    const displays = await user.callTool({ name: 'list_displays', arguments: {} });
    assert.equal(JSON.parse(displays.content[0].text)[0].id, 0);
    const batch = await user.callTool({ name: 'batch', arguments: { steps: [
      { tool: 'move_pointer', x: 1, y: 1 }, { tool: 'click', x: 'left', y: 1 }, { tool: 'click', x: 2, y: 2 }] } });
    assert.equal(batch.isError, true);
    assert.match(batch.content[0].text, /^1\. move_pointer: done\n2\. failed: .*\nStopped there: steps 3\u20133 weren't run\.$/);
  } finally {
    await user.close();
  }

  // What the grant's calls did is audited under the grant; the batch's
  // unreadable second step and its third never ran.
  const audit = readFileSync(join(config, 'agent-audit.jsonl'), 'utf8').trim().split('\n').map((l) => JSON.parse(l))
    .filter((e) => e.grant === 'grant_use000000000000');
  assert.deepEqual(audit.map((e) => [e.action, e.ok]), [['list_displays', true], ['move', true]]);

  // A tool outside the grant's scopes.
  const refused = await post(VIEW_TOKEN, { jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'click', arguments: { x: 1, y: 1 } } });
  assert.equal(refused.status, 403);
  assert.equal(refused.headers.get('www-authenticate'),
    `Bearer error="insufficient_scope", scope="computer:view computer:use", resource_metadata="${base}/.well-known/oauth-protected-resource/mcp"`);
  assert.deepEqual(await refused.json(),
    { jsonrpc: '2.0', id: 3, error: { code: -32001, message: "this agent's grant doesn't include computer:use" } });

  // An access entry past its time, beside a live one of the same grant.
  const stale = await post(STALE_TOKEN, { jsonrpc: '2.0', id: 1, method: 'ping' });
  assert.equal(stale.status, 401);
  assert.equal(stale.headers.get('www-authenticate'),
    `Bearer resource_metadata="${base}/.well-known/oauth-protected-resource/mcp", error="invalid_token"`);
  const none = await fetch(base + '/mcp', { method: 'POST', body: '{}' });
  assert.equal(none.status, 401);
  assert.deepEqual(await none.json(), { error: 'unauthorized' });
  assert.equal((await fetch(base + '/mcp')).status, 405);
});
