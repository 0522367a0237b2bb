'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { GOOD_KEY, ZV, childEnv, readTree, sandbox, writeTree, zv } = require('../fixtures/sandbox');

test('ZV_STANDIN_LOG records each argument vector, working directory and process id with the key masked', (t) => {
  const box = sandbox(t);
  const log = path.join(box.dir, 'calls.jsonl');
  const env = { ZV_STANDIN_LOG: log };
  zv(box, ['files', '--list', '-f', 'Templates', '--apiKey', GOOD_KEY], { env });
  zv(box, ['command', 'DirectoryDelete', '--json', '{"Path": "/Files/x"}', '--apiKey', 'wrong'], { env, cwd: box.dir });
  zv(box, ['--version'], { env });
  const calls = fs.readFileSync(log, 'utf8').trimEnd().split('\n').map((line) => JSON.parse(line));
  for (const call of calls) assert.ok(Number.isInteger(call.pid) && call.pid > 0 && call.pid !== process.pid, call.pid);
  assert.equal(new Set(calls.map((call) => call.pid)).size, 3);
  assert.deepEqual(calls.map(({ argv, cwd }) => ({ argv, cwd })), [
    { argv: ['files', '--list', '-f', 'Templates', '--apiKey', '***'], cwd: box.work },
    { argv: ['command', 'DirectoryDelete', '--json', '{"Path": "/Files/x"}', '--apiKey', '***'], cwd: box.dir },
    { argv: ['--version'], cwd: box.work },
  ]);
  assert.doesNotMatch(fs.readFileSync(log, 'utf8'), new RegExp(GOOD_KEY));
});

test('ZV_STANDIN_FAIL_MATCH fails only the commands whose arguments contain the text', (t) => {
  const box = sandbox(t);
  const local = path.join(box.dir, 'local');
  writeTree(local, { 'a.txt': 'a', 'b.txt': 'b' });
  const env = { ZV_STANDIN_FAIL_MATCH: 'b.txt' };
  const results = ['a.txt', 'b.txt'].map((name) =>
    zv(box, ['files', path.join(local, name), '/files', '--import', '--apiKey', GOOD_KEY], { env }),
  );
  assert.deepEqual(
    results.map((r) => [r.status, r.stderr]),
    [
      [0, ''],
      [1, 'Simulated failure: the arguments contain "b.txt"\n'],
    ],
  );
  assert.ok(fs.existsSync(path.join(box.files, 'a.txt')));
  assert.ok(!fs.existsSync(path.join(box.files, 'b.txt')));
});

test('ZV_STANDIN_FAIL_SILENT makes the matching command fail without a word', (t) => {
  const box = sandbox(t);
  const env = { ZV_STANDIN_FAIL_MATCH: 'Templates', ZV_STANDIN_FAIL_SILENT: '1' };
  const failed = zv(box, ['files', '--list', 'Templates', '--apiKey', GOOD_KEY], { env });
  assert.deepEqual([failed.status, failed.stdout, failed.stderr], [1, '', '']);
  const passed = zv(box, ['files', '--list', '--apiKey', GOOD_KEY], { env });
  assert.equal(passed.status, 0);
});

test('ZV_STANDIN_HOLD_MATCH holds only the matching command, once it is logged, until the release file exists', async (t) => {
  const box = sandbox(t);
  const local = path.join(box.dir, 'local');
  writeTree(local, { 'a.txt': 'a', 'b.txt': 'b' });
  const log = path.join(box.dir, 'calls.jsonl');
  const release = path.join(box.dir, 'release');
  const env = { ZV_STANDIN_HOLD_MATCH: 'b.txt', ZV_STANDIN_RELEASE: release, ZV_STANDIN_LOG: log };
  assert.equal(zv(box, ['files', path.join(local, 'a.txt'), '/files', '--import', '--apiKey', GOOD_KEY], { env }).status, 0);
  assert.ok(fs.existsSync(path.join(box.files, 'a.txt')));

  const args = ['files', path.join(local, 'b.txt'), '/files', '--import', '--apiKey', GOOD_KEY];
  const child = spawn(process.execPath, [ZV, ...args], { cwd: box.work, env: childEnv(box.home, env), stdio: 'ignore' });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  while (fs.readFileSync(log, 'utf8').trimEnd().split('\n').length < 2) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  // Logged and held: nothing written, still running.
  assert.equal(child.exitCode, null);
  assert.ok(!fs.existsSync(path.join(box.files, 'b.txt')));
  fs.writeFileSync(release, '');
  assert.deepEqual(await exited, { code: 0, signal: null });
  assert.ok(fs.existsSync(path.join(box.files, 'b.txt')));

  // Without a release file it holds until it is ended.
  const held = spawn(process.execPath, [ZV, ...args], {
    cwd: box.work,
    env: childEnv(box.home, { ZV_STANDIN_HOLD_MATCH: 'b.txt', ZV_STANDIN_LOG: log }),
    stdio: 'ignore',
  });
  const ended = new Promise((resolve) => held.on('exit', (code, signal) => resolve({ code, signal })));
  while (fs.readFileSync(log, 'utf8').trimEnd().split('\n').length < 3) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  held.kill('SIGTERM');
  assert.deepEqual(await ended, { code: null, signal: 'SIGTERM' });
});

test('ZV_STANDIN_DELAY_MS slows each file so that the child can be terminated mid-way', async (t) => {
  const box = sandbox(t);
  const local = path.join(box.dir, 'Slow');
  writeTree(local, { 'a.txt': 'a', 'b.txt': 'b', 'c.txt': 'c', 'd.txt': 'd' });
  const child = spawn(process.execPath, [ZV, 'files', '-oir', local, 'Slow', '--apiKey', GOOD_KEY], {
    cwd: box.work,
    env: childEnv(box.home, { ZV_STANDIN_DELAY_MS: '1500' }),
    stdio: 'ignore',
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  const target = path.join(box.files, 'Slow');
  while (!fs.existsSync(path.join(target, 'a.txt'))) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  child.kill('SIGTERM');
  assert.deepEqual(await exited, { code: null, signal: 'SIGTERM' });
  const written = Object.keys(readTree(target));
  assert.ok(written.includes('a.txt'));
  assert.ok(written.length < 4, `written: ${written}`);
});

test('ZV_STANDIN_LATENCY_MS makes every command wait before it does anything, once it is logged', async (t) => {
  const box = sandbox(t);
  const log = path.join(box.dir, 'calls.jsonl');
  const env = childEnv(box.home, { ZV_STANDIN_LATENCY_MS: '60000', ZV_STANDIN_LOG: log });
  const commands = [
    ['--version'],
    ['files', '--list', '-f', 'Templates', '--apiKey', GOOD_KEY],
    ['command', 'DirectoryDelete', '--json', '{"Path": "/Files/Templates"}', '--apiKey', GOOD_KEY],
  ];
  for (const argv of commands) {
    fs.rmSync(log, { force: true });
    const child = spawn(process.execPath, [ZV, ...argv], { cwd: box.work, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    while (!fs.existsSync(log)) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    child.kill('SIGTERM');
    assert.deepEqual(await exited, { code: null, signal: 'SIGTERM' }, argv.join(' '));
    assert.equal(output, '', argv.join(' '));
  }
  // Nothing was done: the folder is still there.
  assert.ok(fs.existsSync(path.join(box.files, 'Templates')));

  const quick = zv(box, ['--version'], { env: { ZV_STANDIN_LATENCY_MS: '50' } });
  assert.equal(quick.status, 0);
  assert.equal(quick.stdout, '1.0.16\n');
});
