#!/usr/bin/env python3
"""Checks a merged JSON report of lumaq-cli save: every line is one JSON object, and every
file of the folder appears exactly once, with the outcome its kind calls for."""
import json
import os
import sys

report, folder, expect = sys.argv[1], os.fsencode(sys.argv[2]), sys.argv[3]

files = set()
for root, _, names in os.walk(folder):
    for name in names:
        files.add(os.path.join(root, name))

seen = {}
with open(report, "rb") as f:
    for number, raw in enumerate(f, 1):
        try:
            line = json.loads(raw.decode("utf-8"))
        except ValueError as e:
            sys.exit(f"line {number} is not JSON ({e}): {raw!r}")
        name = os.fsencode(line["file"])
        if name in seen:
            sys.exit(f"{name!r} is reported twice")
        seen[name] = line

if set(seen) != files:
    sys.exit(f"missing: {sorted(files - set(seen))!r}; unknown: {sorted(set(seen) - files)!r}")

for name, line in seen.items():
    if name.endswith(b".bmp"):
        want = "skipped"
    elif b"broken" in name:
        want = "failed"
    else:
        want = expect
    if line["outcome"] != want:
        sys.exit(f"{name!r}: {line['outcome']} ({line['reason']}), not {want}")
    if want == "written" and not (line["new_bytes"] < line["bytes"] and 0 < line["ratio"] < 1):
        sys.exit(f"{name!r}: sizes do not add up: {line}")
    if want == "kept" and not line["reason"].startswith("already at quality "):
        sys.exit(f"{name!r}: kept for another reason: {line}")
print(f"{len(seen)} files, each reported once")
