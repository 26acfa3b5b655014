#!/usr/bin/env bash
# Every case of a parameterised test prints as words, so a failure says which case it was:
# gtest falls back to a dump of the bytes for a case type without PrintTo.
set -u
status=0
for program in "$@"; do
  if ! listing=$("$program" --gtest_list_tests 2>/dev/null); then
    echo "$program: cannot list its tests" >&2
    status=1
    continue
  fi
  dumps=$(awk '/^[^ ]/ { suite = $1 } /-byte object </ { print "  " suite $1 }' <<<"$listing")
  if [ -n "$dumps" ]; then
    echo "$(basename "$program"): these cases print as bytes:" >&2
    echo "$dumps" >&2
    status=1
  fi
done
exit $status
