'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { version } = require('../package.json');
const {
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
} = require('./site');
const { treeLines } = require('./tree');

const IN_USE_TEXT = 'The process cannot access the file because it is being used by another process.';
const REQUEST_ERROR_TEXT = 'Error when doing request';
const NOTICE_LINES = [
  'You appear to have path conversion turned on in your shell; paths that start with "/" may reach the CLI changed.',
  'Please see https://docs.zorvane.test/cli/path-conversion for how to turn it off.',
];
const USAGE = [
  'Usage:',
  '  zv files -ir|-oir <local folder> <remote folder> --apiKey <key>',
  '  zv files [-o] <local file> <remote folder> --import --apiKey <key>',
  '  zv files -e /<remote file> --apiKey <key>',
  '  zv files -efr <remote folder> <local folder> --apiKey <key>',
  '  zv files --list [-f] [<remote folder>] [--host <host>] [--apiKey <key>]',
  '  zv command DirectoryDelete --json {"Path": "/Files/<folder>"} --apiKey <key>',
  '  zv --version',
].join('\n');

const VALUE_OPTIONS = new Set(['--apiKey', '--host', '--json']);
const SWITCHES = new Set(['--list', '--import', '--version']);
const FLAG_LETTERS = /^-[oiref]+$/;

function parseArguments(argv) {
  const parsed = { words: [], flags: new Set(), switches: new Set(), values: {} };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (VALUE_OPTIONS.has(arg)) {
      if (i + 1 >= argv.length) throw new ZvError(`Missing value for ${arg}\n${USAGE}`);
      parsed.values[arg.slice(2)] = argv[++i];
    } else if (SWITCHES.has(arg)) {
      parsed.switches.add(arg.slice(2));
    } else if (FLAG_LETTERS.test(arg)) {
      for (const letter of arg.slice(1)) parsed.flags.add(letter);
    } else if (arg.startsWith('-') && arg.length > 1) {
      throw new ZvError(`Unknown option: ${arg}\n${USAGE}`);
    } else {
      parsed.words.push(arg);
    }
  }
  return parsed;
}

function maskedArguments(argv) {
  return argv.map((arg, i) => {
    if (i > 0 && argv[i - 1] === '--apiKey') return '***';
    return arg.startsWith('--apiKey=') ? '--apiKey=***' : arg;
  });
}

function logInvocation(argv) {
  const logFile = process.env.ZV_STANDIN_LOG;
  if (!logFile) return;
  fs.appendFileSync(logFile, `${JSON.stringify({ argv: maskedArguments(argv), cwd: process.cwd(), pid: process.pid })}\n`);
}

// A blocking sleep keeps the process killable by a signal at any moment of a slow transfer.
function sleepFor(variable) {
  const ms = Number(process.env[variable] || 0);
  if (ms > 0) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

// A call a test must catch while it runs: one whose arguments contain ZV_STANDIN_HOLD_MATCH waits,
// after its line in the log, until the file ZV_STANDIN_RELEASE exists, or, without it, until it is
// ended. A test then acts while the call surely runs, however slow the machine.
function holdIfAsked(argv) {
  const match = process.env.ZV_STANDIN_HOLD_MATCH;
  if (!match || !argv.some((arg) => arg.includes(match))) return;
  const release = process.env.ZV_STANDIN_RELEASE;
  const pause = new Int32Array(new SharedArrayBuffer(4));
  while (!(release && fs.existsSync(release))) Atomics.wait(pause, 0, 0, 20);
}

function delayPerFile() {
  sleepFor('ZV_STANDIN_DELAY_MS');
}

function writeFile(source, target) {
  delayPerFile();
  fs.copyFileSync(source, target);
}

function expectWords(parsed, min, max) {
  if (parsed.words.length < min || parsed.words.length > max) throw new ZvError(USAGE);
}

function requireExisting(site, text, kind) {
  const found = resolveExisting(site.root, remoteSegments(text));
  if (!found) throw new ZvError(`${kind === 'folder' ? 'Folder' : 'File'} not found: ${text}`);
  if (!(kind === 'folder' ? isDirectory(found.abs) : isFile(found.abs))) {
    throw new ZvError(`Not a ${kind}: ${shownPath(found.names)}`);
  }
  return found;
}

function listFolder(site, parsed, out) {
  expectWords(parsed, 0, 1);
  const found = requireExisting(site, parsed.words[0] || '', 'folder');
  if (process.env.ZV_STANDIN_NOTICES === '1') out.push(...NOTICE_LINES);
  const title = found.names.length === 0 ? 'Files' : found.names[found.names.length - 1];
  out.push(...treeLines(title, found.abs, parsed.flags.has('f')));
}

// Copies the content of a local folder into a remote one, merging folders whose names differ only in case.
function copyIntoSite(localDir, remoteDir, names, overwrite, report) {
  const entries = fs.readdirSync(localDir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1));
  for (const entry of entries) {
    const source = path.join(localDir, entry.name);
    const name = findChild(remoteDir, entry.name) || entry.name;
    const target = path.join(remoteDir, name);
    if (entry.isDirectory()) {
      if (fs.existsSync(target) && !isDirectory(target)) {
        throw new ZvError(`Cannot replace the file ${shownPath([...names, name])} with a folder`);
      }
      fs.mkdirSync(target, { recursive: true });
      copyIntoSite(source, target, [...names, name], overwrite, report);
    } else if (isFile(source)) {
      if (isDirectory(target)) {
        throw new ZvError(`Cannot replace the folder ${shownPath([...names, name])} with a file`);
      }
      if (fs.existsSync(target) && !overwrite) {
        report.skipped.push(shownPath([...names, name]));
        continue;
      }
      writeFile(source, target);
      report.written += 1;
    }
  }
}

function uploadFolder(site, parsed, out) {
  expectWords(parsed, 1, 2);
  const local = path.resolve(parsed.words[0]);
  if (!isDirectory(local)) throw new ZvError(`Local folder not found: ${parsed.words[0]}`);
  if (containsMarker(local)) throw new ZvError(IN_USE_TEXT);
  const target = resolveFolderForWrite(site.root, remoteSegments(parsed.words[1] || ''));
  const report = { written: 0, skipped: [] };
  copyIntoSite(local, target.abs, target.names, parsed.flags.has('o'), report);
  for (const skipped of report.skipped) out.push(`Skipped existing file: ${skipped}`);
  out.push(`Uploaded ${report.written} file(s) to ${shownPath(target.names)}`);
}

function importFile(site, parsed, out) {
  expectWords(parsed, 2, 2);
  const local = path.resolve(parsed.words[0]);
  if (!isFile(local)) throw new ZvError(`Local file not found: ${parsed.words[0]}`);
  const folder = resolveFolderForWrite(site.root, remoteSegments(parsed.words[1]));
  const name = findChild(folder.abs, path.basename(local)) || path.basename(local);
  const target = path.join(folder.abs, name);
  const shown = shownPath([...folder.names, name]);
  if (isDirectory(target)) throw new ZvError(`Cannot replace the folder ${shown} with a file`);
  if (fs.existsSync(target) && !parsed.flags.has('o')) {
    out.push(`Skipped existing file: ${shown}`);
    return;
  }
  writeFile(local, target);
  out.push(`Imported ${shown}`);
}

function exportFile(site, parsed, out) {
  expectWords(parsed, 1, 1);
  const found = requireExisting(site, parsed.words[0], 'file');
  const name = found.names[found.names.length - 1];
  writeFile(found.abs, path.join(process.cwd(), name));
  out.push(`Downloaded ${shownPath(found.names)}`);
}

function copyFromSite(remoteDir, localDir) {
  fs.mkdirSync(localDir, { recursive: true });
  for (const entry of visibleEntries(remoteDir)) {
    const source = path.join(remoteDir, entry.name);
    const target = path.join(localDir, entry.name);
    if (entry.isFolder) copyFromSite(source, target);
    else writeFile(source, target);
  }
}

function exportFolder(site, parsed, out) {
  expectWords(parsed, 2, 2);
  const found = requireExisting(site, parsed.words[0], 'folder');
  const name = found.names.length === 0 ? 'Files' : found.names[found.names.length - 1];
  const target = path.join(path.resolve(parsed.words[1]), name);
  copyFromSite(found.abs, target);
  out.push(`Downloaded ${shownPath(found.names)} to ${target}`);
}

function directoryDelete(site, parsed, out) {
  expectWords(parsed, 1, 1);
  if (parsed.words[0] !== 'DirectoryDelete') throw new ZvError(`Unknown command: ${parsed.words[0]}`);
  if (parsed.values.json === undefined) throw new ZvError(`Missing --json\n${USAGE}`);
  let request;
  try {
    request = JSON.parse(parsed.values.json);
  } catch {
    throw new ZvError(`Invalid --json value: ${parsed.values.json}`);
  }
  const physical = request && typeof request.Path === 'string' ? request.Path : null;
  if (physical === null) throw new ZvError('The request has no "Path"');
  const segments = pathSegments(physical);
  if (segments.length === 0 || segments[0].toLowerCase() !== 'files') {
    throw new ZvError(`Path must start with /Files: ${physical}`);
  }
  if (segments.length === 1) throw new ZvError('The root folder /Files cannot be deleted');
  const found = resolveExisting(site.root, segments.slice(1));
  if (!found || !isDirectory(found.abs)) throw new ZvError(`Directory not found: ${physical}`);
  if (containsMarker(found.abs)) throw new ZvError(REQUEST_ERROR_TEXT);
  fs.rmSync(found.abs, { recursive: true, force: true });
  out.push(`Deleted /${shownPath(found.names)}`);
}

function filesAction(parsed) {
  const flags = parsed.flags;
  if (parsed.switches.has('list')) return listFolder;
  if (parsed.switches.has('import')) return importFile;
  if (flags.has('e')) return flags.has('r') ? exportFolder : exportFile;
  if (flags.has('i') && flags.has('r')) return uploadFolder;
  throw new ZvError(USAGE);
}

function run(argv, out) {
  const failMatch = process.env.ZV_STANDIN_FAIL_MATCH;
  if (failMatch && argv.some((arg) => arg.includes(failMatch))) {
    // A silent failure writes nothing at all, for callers that must cope without any text.
    if (process.env.ZV_STANDIN_FAIL_SILENT === '1') throw new ZvError('');
    throw new ZvError(`Simulated failure: the arguments contain "${failMatch}"`);
  }
  const parsed = parseArguments(argv);
  if (parsed.switches.has('version')) {
    out.push(version);
    return;
  }
  const group = parsed.words.shift();
  let action;
  if (group === 'files') action = filesAction(parsed);
  else if (group === 'command') action = directoryDelete;
  else throw new ZvError(USAGE);
  const site = openSite({ host: parsed.values.host, apiKey: parsed.values.apiKey });
  action(site, parsed, out);
}

function main(argv) {
  const out = [];
  try {
    logInvocation(argv);
    // A network's latency: logged first, so that a caller sees the command start before it waits.
    sleepFor('ZV_STANDIN_LATENCY_MS');
    holdIfAsked(argv);
    run(argv, out);
    if (out.length > 0) process.stdout.write(`${out.join('\n')}\n`);
  } catch (error) {
    if (out.length > 0) process.stdout.write(`${out.join('\n')}\n`);
    if (error.message !== '') {
      process.stderr.write(`${error instanceof ZvError ? '' : 'Error: '}${error.message}\n`);
    }
    process.exitCode = 1;
  }
}

module.exports = { main };
