'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const IN_USE_MARKER = '.zv-in-use';

class ZvError extends Error {}

function readZvc(home) {
  try {
    const doc = JSON.parse(fs.readFileSync(path.join(home, '.zvc'), 'utf8'));
    return doc && typeof doc === 'object' ? doc : {};
  } catch {
    return {};
  }
}

function currentEnvironment(zvc) {
  const name = zvc.current && zvc.current.env;
  const entry = zvc.env && typeof name === 'string' ? zvc.env[name] : undefined;
  if (!entry || typeof entry !== 'object') return {};
  const user = entry.current && entry.current.user;
  const userEntry = entry.users && typeof user === 'string' ? entry.users[user] : undefined;
  return { host: entry.host, apiKey: userEntry && userEntry.apiKey };
}

function bareHost(text) {
  return String(text).trim().replace(/^https?:\/\//i, '').replace(/\/+$/, '');
}

// Hosts may carry a port or a path; the folder name keeps them readable and valid on every file system.
function siteFolderName(host) {
  return host.toLowerCase().replace(/[^a-z0-9._-]/g, '_');
}

// Picks the site from --host or the current environment of ~/.zvc and checks the API key against it.
function openSite({ host, apiKey }) {
  const home = os.homedir();
  const env = currentEnvironment(readZvc(home));
  const chosenHost = bareHost(host !== undefined ? host : env.host || '');
  if (chosenHost === '') {
    throw new ZvError('No host: ~/.zvc has no current environment and no --host was given.');
  }
  const folder = siteFolderName(chosenHost);
  const siteDir = path.join(home, '.zv-standin', 'sites', folder);
  if (/^\.*$/.test(folder) || !isDirectory(siteDir)) {
    const name = chosenHost.split(/[/:]/)[0];
    throw new ZvError(`Could not connect to https://${chosenHost}: getaddrinfo ENOTFOUND ${name}`);
  }
  const key = apiKey !== undefined ? apiKey : env.apiKey;
  if (typeof key !== 'string' || key === '' || !acceptedKeys(siteDir).includes(key)) {
    throw new ZvError('Unauthorized');
  }
  const root = path.join(siteDir, 'Files');
  fs.mkdirSync(root, { recursive: true });
  return { host: chosenHost, root };
}

function acceptedKeys(siteDir) {
  try {
    const keys = JSON.parse(fs.readFileSync(path.join(siteDir, 'keys.json'), 'utf8'));
    return Array.isArray(keys) ? keys.filter((k) => typeof k === 'string') : [];
  } catch {
    return [];
  }
}

function isDirectory(p) {
  try {
    return fs.statSync(p).isDirectory();
  } catch {
    return false;
  }
}

function isFile(p) {
  try {
    return fs.statSync(p).isFile();
  } catch {
    return false;
  }
}

// Both separators are accepted because the server treats a backslash like a slash.
function pathSegments(text) {
  const segments = String(text).split(/[\\/]/).filter((s) => s !== '' && s !== '.');
  if (segments.includes('..')) throw new ZvError(`Invalid path: ${text}`);
  return segments;
}

// Remote paths address the file area; a leading "files" segment in any case names its root.
function remoteSegments(text) {
  const segments = pathSegments(text);
  if (segments.length > 0 && segments[0].toLowerCase() === 'files') segments.shift();
  return segments;
}

// The server's names are case-insensitive: an exact match wins, else the first match regardless of case.
function findChild(dir, name) {
  let entries;
  try {
    entries = fs.readdirSync(dir);
  } catch {
    return null;
  }
  if (entries.includes(name)) return name;
  const lower = name.toLowerCase();
  return entries.sort().find((e) => e.toLowerCase() === lower) || null;
}

// Returns the real names along the path, or null when any part is missing.
function resolveExisting(root, segments) {
  let dir = root;
  const names = [];
  for (const segment of segments) {
    const name = findChild(dir, segment);
    if (name === null || name === IN_USE_MARKER) return null;
    dir = path.join(dir, name);
    names.push(name);
  }
  return { abs: dir, names };
}

function resolveFolderForWrite(root, segments) {
  let dir = root;
  const names = [];
  for (const segment of segments) {
    const name = findChild(dir, segment) || segment;
    dir = path.join(dir, name);
    names.push(name);
    if (fs.existsSync(dir) && !isDirectory(dir)) {
      throw new ZvError(`Not a folder: Files/${names.join('/')}`);
    }
    fs.mkdirSync(dir, { recursive: true });
  }
  return { abs: dir, names };
}

function containsMarker(dir) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === IN_USE_MARKER) return true;
    if (entry.isDirectory() && containsMarker(path.join(dir, entry.name))) return true;
  }
  return false;
}

// The marker steers the stand-in and is no part of the site's content, so no listing or download shows it.
function visibleEntries(dir) {
  return fs
    .readdirSync(dir, { withFileTypes: true })
    .filter((e) => e.name !== IN_USE_MARKER && (e.isDirectory() || e.isFile()))
    .map((e) => ({ name: e.name, isFolder: e.isDirectory() }));
}

function shownPath(names) {
  return names.length === 0 ? 'Files' : `Files/${names.join('/')}`;
}

module.exports = {
  IN_USE_MARKER,
  ZvError,
  containsMarker,
  findChild,
  isDirectory,
  isFile,
  openSite,
  pathSegments,
  remoteSegments,
  resolveExisting,
  resolveFolderForWrite,
  shownPath,
  visibleEntries,
};
