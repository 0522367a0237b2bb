'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { GOOD_KEY, sandbox, writeZvc, zv } = require('../fixtures/sandbox');

const LIST = ['files', '--list', 'system/cloudhosting'];

test('the site and the key come from the current environment unless given on the command line', (t) => {
  const cases = [
    { name: 'key of the current user', args: ['files', '--list'], status: 0, stdout: /^Files\n/ },
    { name: 'right key given', args: ['files', '--list', '--apiKey', GOOD_KEY], status: 0, stdout: /^Files\n/ },
    { name: 'wrong key given', args: ['files', '--list', '--apiKey', 'nope'], status: 1, stderr: 'Unauthorized\n' },
    { name: 'empty key given', args: ['files', '--list', '--apiKey', ''], status: 1, stderr: 'Unauthorized\n' },
    {
      name: 'other host with its key',
      args: [...LIST, '--host', 'other.test', '--apiKey', 'other-key'],
      status: 0,
      stdout: /^CloudHosting\n$/,
    },
    {
      name: 'host with scheme, trailing slash and other case',
      args: [...LIST, '--host', 'https://OTHER.test/', '--apiKey', 'other-key'],
      status: 0,
      stdout: /^CloudHosting\n$/,
    },
    {
      name: 'other host with the current user key',
      args: [...LIST, '--host', 'other.test'],
      status: 1,
      stderr: 'Unauthorized\n',
    },
    {
      name: 'unknown host',
      args: [...LIST, '--host', 'nowhere.test', '--apiKey', GOOD_KEY],
      status: 1,
      stderr: 'Could not connect to https://nowhere.test: getaddrinfo ENOTFOUND nowhere.test\n',
    },
  ];
  const box = sandbox(t);
  for (const c of cases) {
    const result = zv(box, c.args);
    assert.equal(result.status, c.status, c.name);
    if (c.stdout) assert.match(result.stdout, c.stdout, c.name);
    assert.equal(result.stderr, c.stderr || '', c.name);
  }
});

test('an environment file that names no usable key or host is refused', (t) => {
  const cases = [
    {
      name: 'current environment with a wrong key',
      zvc: (doc) => ({ ...doc, current: { env: 'https://other.test' } }),
      stderr: 'Unauthorized\n',
    },
    {
      name: 'current user without a key',
      zvc: (doc) => {
        doc.env['https://demo.test'].users.admin = {};
        return doc;
      },
      stderr: 'Unauthorized\n',
    },
    {
      name: 'no current environment',
      zvc: (doc) => ({ ...doc, current: { env: '' } }),
      stderr: 'No host: ~/.zvc has no current environment and no --host was given.\n',
    },
    {
      name: 'no environment file',
      zvc: null,
      stderr: 'No host: ~/.zvc has no current environment and no --host was given.\n',
    },
  ];
  for (const c of cases) {
    const box = sandbox(t);
    const file = path.join(box.home, '.zvc');
    if (c.zvc) writeZvc(box.home, c.zvc(JSON.parse(fs.readFileSync(file, 'utf8'))));
    else fs.rmSync(file);
    const result = zv(box, ['files', '--list']);
    assert.equal(result.status, 1, c.name);
    assert.equal(result.stderr, c.stderr, c.name);
    assert.equal(result.stdout, '', c.name);
  }
});

test('--version answers without a site', (t) => {
  const box = sandbox(t);
  fs.rmSync(path.join(box.home, '.zvc'));
  const result = zv(box, ['--version']);
  assert.equal(result.status, 0);
  assert.equal(result.stdout, '1.0.16\n');
});

test('unknown forms fail with the usage text', (t) => {
  const box = sandbox(t);
  for (const args of [[], ['files'], ['files', '--bogus'], ['upload', 'x'], ['files', '-e'], ['files', '--list', 'a', 'b']]) {
    const result = zv(box, args);
    assert.equal(result.status, 1, args.join(' '));
    assert.match(result.stderr, /Usage:\n {2}zv files -ir\|-oir/, args.join(' '));
  }
});
