'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const ZV = path.join(__dirname, '..', 'bin', 'zv.js');
const GOOD_KEY = 'good-key';

const DEMO_TREE = {
  'about/': null,
  'Bøger/': null,
  'Images/Icons/': null,
  'Images/logo.png': 'png',
  'Images/.zv-in-use': '',
  'release.2024/': null,
  'Templates/Designs/main.css': 'body {}',
  'Templates/Forms/': null,
  'robots.txt': 'User-agent: *',
};

// Entries ending in "/" are folders; the others are files with the given content.
function writeTree(root, tree) {
  for (const [rel, content] of Object.entries(tree)) {
    const target = path.join(root, rel);
    if (rel.endsWith('/')) {
      fs.mkdirSync(target, { recursive: true });
    } else {
      fs.mkdirSync(path.dirname(target), { recursive: true });
      fs.writeFileSync(target, content);
    }
  }
}

// Every file and folder below root, folders ending in "/", files mapped to their content.
function readTree(root) {
  const result = {};
  const walk = (dir, prefix) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const rel = prefix + entry.name;
      if (entry.isDirectory()) {
        result[`${rel}/`] = null;
        walk(path.join(dir, entry.name), `${rel}/`);
      } else {
        result[rel] = fs.readFileSync(path.join(dir, entry.name), 'utf8');
      }
    }
  };
  if (fs.existsSync(root)) walk(root, '');
  return result;
}

function writeZvc(home, doc) {
  fs.writeFileSync(path.join(home, '.zvc'), JSON.stringify(doc, null, 2));
}

function environment(host, apiKey) {
  return { protocol: 'https', host, users: { admin: { apiKey } }, current: { user: 'admin' } };
}

// A temporary HOME with the site demo.test (current environment, working key) and the site
// other.test, whose environment holds a wrong key.
function sandbox(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zv-standin-test-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const home = path.join(dir, 'home');
  const work = path.join(dir, 'work');
  fs.mkdirSync(work, { recursive: true });
  const sites = path.join(home, '.zv-standin', 'sites');
  writeTree(path.join(sites, 'demo.test', 'Files'), DEMO_TREE);
  fs.writeFileSync(path.join(sites, 'demo.test', 'keys.json'), JSON.stringify([GOOD_KEY]));
  writeTree(path.join(sites, 'other.test', 'Files'), { 'System/CloudHosting/': null });
  fs.writeFileSync(path.join(sites, 'other.test', 'keys.json'), JSON.stringify(['other-key']));
  writeZvc(home, {
    env: {
      'https://demo.test': environment('demo.test', GOOD_KEY),
      'https://other.test': environment('other.test', 'wrong-key'),
    },
    current: { env: 'https://demo.test' },
  });
  return { dir, home, work, files: path.join(sites, 'demo.test', 'Files') };
}

function childEnv(home, extra = {}) {
  const env = { ...process.env, HOME: home, USERPROFILE: home, ...extra };
  for (const name of Object.keys(env)) {
    if (name.startsWith('ZV_STANDIN_') && !(name in extra)) delete env[name];
  }
  return env;
}

function zv(box, args, { cwd = box.work, env = {} } = {}) {
  const result = spawnSync(process.execPath, [ZV, ...args], { cwd, env: childEnv(box.home, env), encoding: 'utf8' });
  return { status: result.status, stdout: result.stdout, stderr: result.stderr };
}

module.exports = { GOOD_KEY, ZV, childEnv, readTree, sandbox, writeTree, writeZvc, zv };
