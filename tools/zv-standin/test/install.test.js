'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const PACKAGE = path.join(__dirname, '..');
const NPM = process.platform === 'win32' ? 'npm.cmd' : 'npm';

test('npm installs the package globally as @zorvane/cli@1.0.16 with a zv executable', (t) => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zv-standin-npm-'));
  t.after(() => fs.rmSync(home, { recursive: true, force: true }));
  const prefix = path.join(home, '.npm-global');
  const env = { ...process.env, HOME: home, USERPROFILE: home, NPM_CONFIG_PREFIX: prefix, NPM_CONFIG_CACHE: path.join(home, '.npm') };
  const npm = (...args) => execFileSync(NPM, args, { env, cwd: home, encoding: 'utf8', shell: process.platform === 'win32' });

  npm('i', '-g', '--install-links', '--offline', '--no-audit', '--no-fund', PACKAGE);
  assert.match(npm('list', '-g', '--depth=0'), /@zorvane\/cli@1\.0\.16/);

  const zv = process.platform === 'win32' ? path.join(prefix, 'zv.cmd') : path.join(prefix, 'bin', 'zv');
  assert.ok(fs.existsSync(zv));
  const installed = path.join(prefix, process.platform === 'win32' ? '' : 'lib', 'node_modules', '@zorvane', 'cli');
  assert.ok(!fs.lstatSync(installed).isSymbolicLink(), 'the package is copied, not linked');
  assert.equal(execFileSync(zv, ['--version'], { env, encoding: 'utf8', shell: process.platform === 'win32' }), '1.0.16\n');
});
