'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { GOOD_KEY, readTree, sandbox, writeTree, zv } = require('../fixtures/sandbox');

// The request is written as the program writes it: one blank after the colon, ASCII only.
function request(physical) {
  const escaped = JSON.stringify(physical).replace(/[\u0080-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
  return `{"Path": ${escaped}}`;
}

function deleteFolder(box, physical) {
  return zv(box, ['command', 'DirectoryDelete', '--json', request(physical), '--apiKey', GOOD_KEY]);
}

test('DirectoryDelete removes the folder with everything in it', (t) => {
  const cases = [
    { physical: '/Files/Templates', gone: ['Templates/', 'Templates/Designs/', 'Templates/Designs/main.css', 'Templates/Forms/'] },
    { physical: '/Files/templates/DESIGNS', gone: ['Templates/Designs/', 'Templates/Designs/main.css'] },
    { physical: '/Files/Bøger', gone: ['Bøger/'] },
    { physical: '\\Files\\Templates\\Forms', gone: ['Templates/Forms/'] },
    { physical: '/Files/release.2024', gone: ['release.2024/'] },
  ];
  for (const { physical, gone } of cases) {
    const box = sandbox(t);
    const before = readTree(box.files);
    const result = deleteFolder(box, physical);
    assert.equal(result.status, 0, `${physical}: ${result.stderr}`);
    const after = readTree(box.files);
    assert.deepEqual(Object.keys(before).filter((p) => !(p in after)).sort(), gone.sort(), physical);
  }
});

// The site resolves names regardless of letter case, as Windows-hosted sites do: a name that is not
// there as written reaches another that differs only in letter case, and an exact match wins.
test('DirectoryDelete resolves names regardless of letter case, the exact one first', (t) => {
  const cases = [
    { physical: '/Files/Reports', gone: ['reports/', 'reports/q4.xlsx'] },
    { physical: '/Files/Reports\u00a0', gone: ['Reports\u00a0/', 'Reports\u00a0/old.txt'] },
  ];
  for (const { physical, gone } of cases) {
    const box = sandbox(t);
    writeTree(box.files, { 'reports/q4.xlsx': 'numbers', 'Reports\u00a0/old.txt': 'old' });
    const before = readTree(box.files);
    assert.equal(deleteFolder(box, physical).status, 0, physical);
    const after = readTree(box.files);
    assert.deepEqual(Object.keys(before).filter((p) => !(p in after)).sort(), gone.sort(), physical);
  }
  const box = sandbox(t);
  writeTree(box.files, { 'reports/q4.xlsx': 'numbers', 'Reports/old.txt': 'old' });
  assert.equal(deleteFolder(box, '/Files/Reports').status, 0);
  assert.deepEqual(Object.keys(readTree(box.files)).filter((p) => p.toLowerCase().startsWith('reports')).sort(),
    ['reports/', 'reports/q4.xlsx']);
});

test('DirectoryDelete refuses the root, missing folders, files and folders in use, deleting nothing', (t) => {
  const box = sandbox(t);
  writeTree(box.files, { 'Templates/Designs/Old/.zv-in-use': '' });
  const before = readTree(box.files);
  const cases = [
    { physical: '/Files', stderr: 'The root folder /Files cannot be deleted\n' },
    { physical: '/Files/', stderr: 'The root folder /Files cannot be deleted\n' },
    { physical: '/Files/Nowhere', stderr: 'Directory not found: /Files/Nowhere\n' },
    { physical: '/Files/Bger', stderr: 'Directory not found: /Files/Bger\n' },
    { physical: '/Files/robots.txt', stderr: 'Directory not found: /Files/robots.txt\n' },
    { physical: '/Other/Templates', stderr: 'Path must start with /Files: /Other/Templates\n' },
    { physical: '/Files/Images', stderr: 'Error when doing request\n' },
    { physical: '/Files/Templates/Designs/Old', stderr: 'Error when doing request\n' },
    { physical: '/Files/Templates', stderr: 'Error when doing request\n' },
  ];
  for (const { physical, stderr } of cases) {
    const result = deleteFolder(box, physical);
    assert.equal(result.status, 1, physical);
    assert.equal(result.stderr, stderr, physical);
  }
  assert.deepEqual(readTree(box.files), before);
});

test('DirectoryDelete needs a JSON request with a Path', (t) => {
  const box = sandbox(t);
  assert.equal(request('/Files/Bøger'), '{"Path": "/Files/B\\u00f8ger"}');
  const cases = [
    { args: ['--json', 'not json'], stderr: /^Invalid --json value: not json\n$/ },
    { args: ['--json', '{"Folder": "/Files/Templates"}'], stderr: /^The request has no "Path"\n$/ },
    { args: [], stderr: /^Missing --json\n/ },
  ];
  for (const { args, stderr } of cases) {
    const result = zv(box, ['command', 'DirectoryDelete', ...args, '--apiKey', GOOD_KEY]);
    assert.equal(result.status, 1, args.join(' '));
    assert.match(result.stderr, stderr);
  }
  const unknown = zv(box, ['command', 'FileDelete', '--json', '{"Path": "/Files/x"}', '--apiKey', GOOD_KEY]);
  assert.equal(unknown.status, 1);
  assert.equal(unknown.stderr, 'Unknown command: FileDelete\n');
});
