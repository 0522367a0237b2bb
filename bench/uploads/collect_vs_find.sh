#!/usr/bin/env bash
# Collect and plan of 100,000 small files against find over the same tree, and the peak memory.
# Usage: bench/uploads/collect_vs_find.sh <bench build folder>. The tree is written there and
# removed at the end. The last lines give the ratio of the medians of 5 runs, and the peak memory.
set -euo pipefail

build=$(cd "$1" && pwd)
tree=$build/uploads-collect-tree
bin=$build/bench/uploads/bench_collect
times=$build/uploads-collect-times.json

rm -rf "$tree"
trap 'rm -rf "$tree" "$times"' EXIT
python3 - "$tree" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(100):
    for sub, n in (("", 500), ("sub", 500)):
        folder = os.path.join(root, "d%d" % d, sub)
        os.makedirs(folder, exist_ok=True)
        for f in range(n):
            with open(os.path.join(folder, "f%d.txt" % f), "wb") as out:
                out.write(b"x" * (f % 8))
PY

echo "files: $(find "$tree" -type f | wc -l)"
hyperfine --warmup 2 --runs 5 -N --export-json "$times" \
  "$bin $tree" \
  "find $tree -type f -printf '%s\\n'" 2>&1 | grep -vE '^\s*$'
python3 - "$times" <<'PY'
import json, sys
collect, find = (r["median"] for r in json.load(open(sys.argv[1]))["results"])
print("collect and plan / find, median of 5: %.2f (goal <= 1.50)" % (collect / find))
PY
/usr/bin/time -f "peak memory of collect and plan: %M KiB" "$bin" "$tree"
