#!/usr/bin/env bash
# parse_tree_listing on 50 MB listings against wc -l on the same files, and its peak memory.
# Two shapes: a deep tree (few first-level entries, most lines below them) and a flat folder
# (every line an entry, the worst case for memory).
# Usage: bench/remote/parse_vs_wc.sh <bench build folder>
set -euo pipefail

build=$(cd "$1" && pwd)
bin=$build/bench/remote/bench_parse_listing
data=$build/remote-listings
mkdir -p "$data"

python3 - "$data" <<'PY'
import os, sys
out = sys.argv[1]
size = 50 * 1024 * 1024
mid, last, bar = "\u251c\u2500\u2500 ", "\u2514\u2500\u2500 ", "\u2502   "

def write(name, lines):
    path = os.path.join(out, name)
    if os.path.exists(path):
        return
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("Files\n")
        written = 0
        for line in lines():
            f.write(line)
            written += len(line.encode("utf-8"))
            if written >= size:
                break

def deep():
    i = 0
    while True:
        yield f"{mid}Folder{i}\n"
        for j in range(200):
            yield f"{bar}{mid}Sub{j}\n"
            yield f"{bar}{bar}{mid}page-{j}.html\n"
            yield f"{bar}{bar}{last}image-{j}.png\n"
        i += 1

def flat():
    i = 0
    while True:
        yield f"{mid}entry-{i}{'.txt' if i % 3 == 0 else ''}\n"
        i += 1

write("deep.txt", deep)
write("flat.txt", flat)
PY

for shape in deep flat; do
  file=$data/$shape.txt
  bytes=$(stat -c %s "$file")
  echo "== $shape: $bytes bytes, $(wc -l <"$file") lines"
  "$bin" "$file"
  hyperfine --warmup 2 --runs 10 -N --export-json "$data/$shape.json" "$bin $file" "wc -l $file" 2>&1 | grep -vE '^\s*$'
  python3 - "$data/$shape.json" <<'PY'
import json, sys
runs = {r["command"].split()[0].rsplit("/", 1)[-1]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
print("throughput of the parse against wc -l: %.2f" % (runs["wc"] / runs["bench_parse_listing"]))
PY
  kib=$( { /usr/bin/time -f "%M" "$bin" "$file" >/dev/null; } 2>&1 )
  echo "peak memory: $kib KiB, $(python3 -c "print('%.2f' % ($kib * 1024 / $bytes))") x the text"
done
