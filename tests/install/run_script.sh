#!/usr/bin/env bash
# ./run starts the program in the folder it was run from: with no paths it passes that folder
# as the start path (the stored start folder would win over the working folder), and paths
# given go as they are. The script runs from a copy, beside stand-ins for the package check,
# cmake and the program.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo=$work/repo
mkdir -p "$repo/scripts" "$repo/build-release" "$work/bin" "$work/here"
cp "$source_dir/run" "$repo/run"
echo 'BUILD_PACKAGES=(); RUN_PACKAGES=()' >"$repo/scripts/packages.sh"
printf '#!/bin/sh\nexit 0\n' >"$repo/scripts/ensure-packages"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
printf '#!/bin/sh\necho "in $PWD"\nfor a in "$@"; do echo "path $a"; done\n' \
  >"$repo/build-release/lumaq"
chmod +x "$repo/scripts/ensure-packages" "$work/bin/cmake" "$repo/build-release/lumaq"

status=0
check() {
  local expected=$1
  shift
  local got
  got=$(cd "$work/here" && PATH="$work/bin:$PATH" "$repo/run" "$@")
  if [ "$got" != "$expected" ]; then
    printf 'run %s:\n--- expected\n%s\n--- got\n%s\n' "$*" "$expected" "$got" >&2
    status=1
  fi
}
check "in $work/here
path $work/here"
check "in $work/here
path a.jpg
path ../b.jpg" a.jpg ../b.jpg
exit $status
