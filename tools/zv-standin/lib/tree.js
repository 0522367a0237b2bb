'use strict';

const path = require('node:path');
const { visibleEntries } = require('./site');

function byName(a, b) {
  const la = a.name.toLowerCase();
  const lb = b.name.toLowerCase();
  if (la !== lb) return la < lb ? -1 : 1;
  return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
}

function sortedEntries(dir, withFiles) {
  const entries = visibleEntries(dir).filter((e) => withFiles || e.isFolder);
  const folders = entries.filter((e) => e.isFolder).sort(byName);
  const files = entries.filter((e) => !e.isFolder).sort(byName);
  return folders.concat(files);
}

// Draws the whole tree below dir: folders before files, each group by name regardless of case.
function treeLines(title, dir, withFiles) {
  const lines = [title];
  const walk = (folder, indent) => {
    const entries = sortedEntries(folder, withFiles);
    entries.forEach((entry, i) => {
      const last = i === entries.length - 1;
      lines.push(`${indent}${last ? '└── ' : '├── '}${entry.name}`);
      if (entry.isFolder) walk(path.join(folder, entry.name), indent + (last ? '    ' : '│   '));
    });
  };
  walk(dir, '');
  return lines;
}

module.exports = { treeLines };
