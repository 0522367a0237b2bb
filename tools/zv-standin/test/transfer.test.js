'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { GOOD_KEY, readTree, sandbox, writeTree, zv } = require('../fixtures/sandbox');

const KEY = ['--apiKey', GOOD_KEY];

function localFolder(box, name, tree) {
  const dir = path.join(box.dir, 'local', name);
  writeTree(dir, tree);
  return dir;
}

test('a folder upload puts the content into the target and skips existing files without -o', (t) => {
  const box = sandbox(t);
  const local = localFolder(box, 'Designs', { 'main.css': 'new css', 'extra.css': 'extra', 'img/a.png': 'a' });

  const skip = zv(box, ['files', '-ir', local, 'Templates/Designs', ...KEY]);
  assert.equal(skip.status, 0, skip.stderr);
  assert.equal(skip.stdout, 'Skipped existing file: Files/Templates/Designs/main.css\nUploaded 2 file(s) to Files/Templates/Designs\n');
  assert.deepEqual(readTree(path.join(box.files, 'Templates', 'Designs')), {
    'extra.css': 'extra',
    'img/': null,
    'img/a.png': 'a',
    'main.css': 'body {}',
  });

  const overwrite = zv(box, ['files', '-oir', local, 'Templates/Designs', ...KEY]);
  assert.equal(overwrite.status, 0, overwrite.stderr);
  assert.equal(overwrite.stdout, 'Uploaded 3 file(s) to Files/Templates/Designs\n');
  assert.equal(fs.readFileSync(path.join(box.files, 'Templates', 'Designs', 'main.css'), 'utf8'), 'new css');
});

test('upload targets are matched regardless of case and created as needed', (t) => {
  const cases = [
    { target: 'TEMPLATES', added: ['Templates/Designs/x.css'] },
    { target: 'files/templates/New Site', added: ['Templates/New Site/', 'Templates/New Site/designs/', 'Templates/New Site/designs/x.css'] },
    { target: 'Templates\\Forms', added: ['Templates/Forms/designs/', 'Templates/Forms/designs/x.css'] },
    { target: './Images/b', added: ['Images/b/', 'Images/b/designs/', 'Images/b/designs/x.css'] },
    { target: 'Files', added: ['designs/', 'designs/x.css'] },
    { target: '', added: ['designs/', 'designs/x.css'] },
  ];
  for (const { target, added } of cases) {
    const box = sandbox(t);
    const local = localFolder(box, 'b', { 'designs/x.css': 'x' });
    const before = readTree(box.files);
    const result = zv(box, ['files', '-oir', local, target, ...KEY]);
    assert.equal(result.status, 0, `${target}: ${result.stderr}`);
    const after = Object.keys(readTree(box.files)).filter((p) => !(p in before));
    assert.deepEqual(after.sort(), added.sort(), target);
  }
});

test('an upload of a folder holding an item in use fails before anything is written', (t) => {
  const box = sandbox(t);
  const local = localFolder(box, 'Busy', { 'a.txt': 'a', 'deep/er/.zv-in-use': '', 'deep/b.txt': 'b' });
  const before = readTree(box.files);
  for (const flags of ['-ir', '-oir']) {
    const result = zv(box, ['files', flags, local, 'Busy', ...KEY]);
    assert.equal(result.status, 1);
    assert.equal(result.stderr, 'The process cannot access the file because it is being used by another process.\n');
  }
  assert.deepEqual(readTree(box.files), before);
});

test('a file import goes into the import folder, skipping an existing file without -o', (t) => {
  const box = sandbox(t);
  const local = localFolder(box, 'upload', { 'main.css': 'imported', 'logo.svg': '<svg/>' });
  const cases = [
    { args: [path.join(local, 'logo.svg'), '/files/Icons'], stdout: 'Imported Files/Icons/logo.svg\n', file: 'Icons/logo.svg', content: '<svg/>' },
    { args: [path.join(local, 'logo.svg'), '/files'], stdout: 'Imported Files/logo.svg\n', file: 'logo.svg', content: '<svg/>' },
    {
      args: [path.join(local, 'main.css'), '/templates/designs'],
      stdout: 'Skipped existing file: Files/Templates/Designs/main.css\n',
      file: 'Templates/Designs/main.css',
      content: 'body {}',
    },
    {
      args: ['-o', path.join(local, 'main.css'), '/Templates/Designs'],
      stdout: 'Imported Files/Templates/Designs/main.css\n',
      file: 'Templates/Designs/main.css',
      content: 'imported',
    },
  ];
  for (const c of cases) {
    const result = zv(box, ['files', ...c.args, '--import', ...KEY]);
    assert.equal(result.status, 0, result.stderr);
    assert.equal(result.stdout, c.stdout);
    assert.equal(fs.readFileSync(path.join(box.files, c.file), 'utf8'), c.content);
  }
  const missing = zv(box, ['files', path.join(local, 'none.txt'), '/files', '--import', ...KEY]);
  assert.equal(missing.status, 1);
  assert.match(missing.stderr, /^Local file not found: .*none\.txt\n$/);
});

test('a file download writes the file into the working directory', (t) => {
  const box = sandbox(t);
  const result = zv(box, ['files', '-e', '/templates/DESIGNS/Main.CSS', ...KEY]);
  assert.equal(result.status, 0, result.stderr);
  assert.deepEqual(readTree(box.work), { 'main.css': 'body {}' });

  const cases = [
    { remote: '/Templates/none.css', stderr: 'File not found: /Templates/none.css\n' },
    { remote: '/release.2024', stderr: 'Not a file: Files/release.2024\n' },
  ];
  for (const c of cases) {
    const failed = zv(box, ['files', '-e', c.remote, ...KEY]);
    assert.equal(failed.status, 1, c.remote);
    assert.equal(failed.stderr, c.stderr);
  }
});

test('a folder download writes the folder with its content into the local folder', (t) => {
  const box = sandbox(t);
  const dest = path.join(box.dir, 'downloads');
  const templates = zv(box, ['files', '-efr', 'templates', dest, ...KEY]);
  assert.equal(templates.status, 0, templates.stderr);
  const images = zv(box, ['files', '-efr', 'Images', dest, ...KEY]);
  assert.equal(images.status, 0, images.stderr);
  assert.deepEqual(readTree(dest), {
    'Images/': null,
    'Images/Icons/': null,
    'Images/logo.png': 'png',
    'Templates/': null,
    'Templates/Designs/': null,
    'Templates/Designs/main.css': 'body {}',
    'Templates/Forms/': null,
  });

  const missing = zv(box, ['files', '-efr', 'Nowhere', dest, ...KEY]);
  assert.equal(missing.status, 1);
  assert.equal(missing.stderr, 'Folder not found: Nowhere\n');
});
