// The entry the app writes into Cursor's mcp.json, started by the MCP SDK's
// stdio client exactly as the file says, against a test-mode host: the
// handshake completes and the server lists its tools.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const HOST = process.env.QUELT_HOST;
const REGISTER = process.env.QUELT_MCP_REGISTER;
const TOKEN = 'mcp-cursor-test-token-0123456789';

let dir, home, config, host, base, hostLog = '';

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

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'quelt-mcp-cursor-'));
  home = join(dir, 'home');
  config = join(dir, 'config');
  mkdirSync(join(home, '.cursor'), { recursive: true });
  // The per-user install's program, which the entry names.
  mkdirSync(join(home, '.local', 'bin'), { recursive: true });
  symlinkSync(HOST, join(home, '.local', 'bin', 'quelt-host'));
  mkdirSync(config, { recursive: true, mode: 0o700 });
  writeFileSync(join(config, 'token'), TOKEN + '\n', { mode: 0o600 });
  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  const env = { ...process.env, QUELT_CONFIG_DIR: config, QUELT_NO_MENUBAR: '1', HOME: home };
  delete env.XDG_RUNTIME_DIR;
  host = spawn(HOST, ['--test', '--bind', '127.0.0.1', '--http-port', String(port), '--wt-port',
                      String(await freePort()), '--log-dir', join(dir, 'logs')], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  host.stdout.on('data', (d) => { hostLog += d; });
  host.stderr.on('data', (d) => { hostLog += d; });
  await waitFor(async () => (await fetch(base + '/agent/v1/displays', {
    headers: { authorization: `Bearer ${TOKEN}` },
  })).status === 200, 120000);
});

after(() => {
  host?.kill('SIGTERM');
  rmSync(dir, { recursive: true, force: true });
});

test('the entry written for Cursor starts a server that completes the handshake', async () => {
  const env = { ...process.env, HOME: home };
  delete env.USERPROFILE;
  const added = spawnSync(REGISTER, ['cursor'], { env, encoding: 'utf8' });
  assert.equal(added.status, 0, added.stderr);
  assert.equal(added.stdout, 'Added to Cursor. Restart it to pick Quelt up.\n');

  const file = JSON.parse(readFileSync(join(home, '.cursor', 'mcp.json'), 'utf8'));
  const entry = file.mcpServers.quelt;
  assert.deepEqual(Object.keys(entry), ['command', 'args']);
  assert.equal(entry.command, join(home, '.local', 'bin', 'quelt-host'));
  assert.deepEqual(entry.args, ['mcp']);

  // As Cursor starts it: the command and its arguments, nothing else given.
  const transport = new StdioClientTransport({
    command: entry.command,
    args: entry.args,
    env: { ...process.env, HOME: home, QUELT_CONFIG_DIR: config },
    stderr: 'pipe',
  });
  const client = new Client({ name: 'cursor-stand-in', version: '1' });
  await client.connect(transport);
  try {
    assert.ok(client.getServerVersion()?.name, 'the server named itself in the handshake');
    const { tools } = await client.listTools();
    assert.ok(tools.length > 0);
  } finally {
    await client.close();
  }
});
