#!/usr/bin/env bash
# The README's scale-out recipes on a folder of awkward names: GNU parallel over two "hosts"
# (ssh replaced by a local stand-in) and xargs -0 -P. The merged JSON report must account for
# every file exactly once; a second run must write nothing.
set -euo pipefail
cli=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home FAKE_SSH_LOG=$work/ssh.log
mkdir -p "$HOME"

photos=$work/photos
mkdir -p "$photos/sub dir"
names=("plain.jpg" "with space.jpg" "quote'single.jpg" 'quote"double.jpg' $'new\nline.jpg'
    "-dash.jpg" "圖像.jpg" $'latin1-\xe9.jpg' 'dollar$HOME.jpg' "star*.jpg" "sub dir/deep.jpg")
for i in $(seq 1 13); do names+=("n$i.JPG"); done
i=0
for name in "${names[@]}"; do
    i=$((i + 1))
    # A small picture of its own per file, at quality 95.
    python3 -c "
import sys
w, h, s = 48, 32, int(sys.argv[1])
sys.stdout.buffer.write(b'P6 %d %d 255\n' % (w, h) +
    bytes((x * s + y * 3 + c * 50) % 256 for y in range(h) for x in range(w) for c in range(3)))
" "$i" | cjpeg -quality 95 >"$photos/$name"
done
printf 'BM not really\n' >"$photos/picture.bmp"
printf 'no JPEG in here' >"$photos/broken.jpg"
count=$(find "$photos" -type f -printf . | wc -c)

save=("$cli" save --quality 70 --json --jobs 1 --)
quiet=("$cli" save --quality 70 --json -q --jobs 1 --)

# The README's summary of a merged report: one line, as one run's summary reads.
summary='reduce .[] as $l ({written: 0, kept: 0, skipped: 0, failed: 0, before: 0, after: 0};
  .[$l.outcome] += 1 | if $l.outcome == "written" or $l.outcome == "kept"
  then .before += $l.bytes | .after += $l.new_bytes else . end)
  | "\(.written) written, \(.kept) kept, \(.skipped) skipped, \(.failed) failed; \(.before) -> \(.after) Byte"'

echo "== GNU parallel, two hosts"
status=0
find "$photos" -type f -print0 |
    parallel -0 -n 4 --ssh "$here/fake-ssh" --sshlogin 1/hostA,1/hostB "${quiet[@]}" \
        >"$work/report.jsonl" 2>"$work/errors" || status=$?
# One job holds broken.jpg and fails; parallel counts the failed jobs.
[ "$status" = 1 ] || { echo "parallel exited $status"; cat "$work/errors"; exit 1; }
grep -q "broken.jpg" "$work/errors"
# Quiet jobs tell only the failure: no summary of their own on standard error.
[ "$(grep -c . "$work/errors")" = 1 ] || { echo "the jobs told more than the failure:"; cat "$work/errors"; exit 1; }
line=$(jq -rs "$summary" "$work/report.jsonl")
echo "$line"
[[ $line =~ ^$((count - 2))\ written,\ 0\ kept,\ 1\ skipped,\ 1\ failed\;\ [0-9]+\ -\>\ [0-9]+\ Byte$ ]] || {
    echo "not one summary of the whole run: $line"; exit 1; }
sort -u "$FAKE_SSH_LOG" | tr '\n' ' ' | grep -qx "hostA hostB " || {
    echo "not both hosts were used:"; sort "$FAKE_SSH_LOG" | uniq -c; exit 1; }
python3 "$here/check_report.py" "$work/report.jsonl" "$photos" written
[ "$(wc -l <"$work/report.jsonl")" = "$count" ]

echo "== the same again: everything is kept"
digest() { find "$photos" -type f -print0 | sort -z | xargs -0 cat | md5sum; }
before=$(digest)
find "$photos" -type f -print0 |
    parallel -0 -n 4 --ssh "$here/fake-ssh" --sshlogin 1/hostA,1/hostB "${save[@]}" \
        >"$work/again.jsonl" 2>/dev/null || true
python3 "$here/check_report.py" "$work/again.jsonl" "$photos" kept
[ "$(digest)" = "$before" ] || { echo "a second run changed files"; exit 1; }

echo "== xargs -0 -P, one report per process, in a folder of this run's own"
# An earlier run's report lies about; this run must not read it.
mkdir "$work/here"
printf '{"file": "/elsewhere/old.jpg", "outcome": "written"}\n' >"$work/here/report.1.jsonl"
status=0
(
    cd "$work/here"
    export PATH="$(dirname "$cli"):$PATH"
    reports=$(mktemp -d)
    find "$photos" -type f -print0 |
      xargs -0 -P 3 -n 5 sh -c \
        'lumaq-cli save --quality 40 --json -q --jobs 1 -- "$@" >"$(mktemp "$0/report.XXXXXX")"' \
        "$reports" 2>/dev/null || status=$?
    cat "$reports"/report.* >report.jsonl && rm -r "$reports"
    # xargs says 123 when any command failed.
    [ "$status" = 123 ] || { echo "xargs exited $status"; exit 1; }
)
python3 "$here/check_report.py" "$work/here/report.jsonl" "$photos" written
echo "both recipes account for every file once"
