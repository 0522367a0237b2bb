'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { sandbox, zv } = require('../fixtures/sandbox');

const ROOT_WITH_FILES = [
  'Files',
  '├── about',
  '├── Bøger',
  '├── Images',
  '│   ├── Icons',
  '│   └── logo.png',
  '├── release.2024',
  '├── Templates',
  '│   ├── Designs',
  '│   │   └── main.css',
  '│   └── Forms',
  '└── robots.txt',
  '',
].join('\n');

const ROOT_FOLDERS_ONLY = [
  'Files',
  '├── about',
  '├── Bøger',
  '├── Images',
  '│   └── Icons',
  '├── release.2024',
  '└── Templates',
  '    ├── Designs',
  '    └── Forms',
  '',
].join('\n');

const TEMPLATES_WITH_FILES = ['Templates', '├── Designs', '│   └── main.css', '└── Forms', ''].join('\n');

test('listings draw the whole tree below the folder, folders first, by name regardless of case', (t) => {
  const box = sandbox(t);
  const cases = [
    { args: ['files', '--list', '-f'], stdout: ROOT_WITH_FILES },
    { args: ['files', '--list'], stdout: ROOT_FOLDERS_ONLY },
    { args: ['files', '--list', '-f', '.'], stdout: ROOT_WITH_FILES },
    { args: ['files', '--list', '-f', 'FILES'], stdout: ROOT_WITH_FILES },
    { args: ['files', '--list', '-f', 'templates'], stdout: TEMPLATES_WITH_FILES },
    { args: ['files', '--list', '-f', '/Files/TEMPLATES/'], stdout: TEMPLATES_WITH_FILES },
    { args: ['files', '--list', '-f', 'Templates\\Designs'], stdout: 'Designs\n└── main.css\n' },
    { args: ['files', '--list', 'Templates/Forms'], stdout: 'Forms\n' },
    { args: ['files', '--list', '-f', 'Bøger'], stdout: 'Bøger\n' },
  ];
  for (const { args, stdout } of cases) {
    const result = zv(box, args);
    assert.equal(result.stderr, '', args.join(' '));
    assert.equal(result.status, 0, args.join(' '));
    assert.equal(result.stdout, stdout, args.join(' '));
  }
});

test('the notice lines come before the title when asked for', (t) => {
  const box = sandbox(t);
  const result = zv(box, ['files', '--list', 'Templates'], { env: { ZV_STANDIN_NOTICES: '1' } });
  assert.equal(result.status, 0);
  const lines = result.stdout.split('\n');
  assert.match(lines[0], /^You appear to have path conversion turned on/);
  assert.match(lines[1], /^Please see https:\/\//);
  assert.deepEqual(lines.slice(2), ['Templates', '├── Designs', '└── Forms', '']);
});

test('listing a folder that is missing or a file fails with a clear message', (t) => {
  const box = sandbox(t);
  const cases = [
    { path: 'Nowhere', stderr: 'Folder not found: Nowhere\n' },
    { path: 'Templates/Missing', stderr: 'Folder not found: Templates/Missing\n' },
    { path: 'Bger', stderr: 'Folder not found: Bger\n' },
    { path: 'robots.txt', stderr: 'Not a folder: Files/robots.txt\n' },
    { path: '../demo.test', stderr: 'Invalid path: ../demo.test\n' },
  ];
  for (const { path, stderr } of cases) {
    const result = zv(box, ['files', '--list', '-f', path]);
    assert.notEqual(result.status, 0, path);
    assert.equal(result.stderr, stderr, path);
    assert.equal(result.stdout, '', path);
  }
});
