#!/usr/bin/env bash
# The -f demo of docs/administrators.md: a fix-mode run on a scratch copy of the sample
# workstation repairs it, the next run finds three problems fewer, and the sample stays as it
# was before the runs (changes of its own not yet committed included).
set -euo pipefail
program=$1
examples=$(cd "$(dirname "$0")/../examples" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export PREREQ_PROGRAM=$program
# Every name in the sample, and each file's hash.
sample() (
    cd "$examples" && find workstation | sort && find workstation -type f -print0 | sort -z | xargs -0 sha256sum
)
before=$(sample)

status=0
"$examples/run-workstation" --drives "$scratch/ws" -f -b >"$scratch/fix.out" || status=$?
[ "$status" = 1 ] || { echo "fix run: exit status $status, expected 1"; exit 1; }
status=0
"$examples/run-workstation" --drives "$scratch/ws" -b >"$scratch/after.out" || status=$?
[ "$status" = 1 ] || { echo "second run: exit status $status, expected 1"; exit 1; }
grep -q '^    The configuration file is OK\.$' "$scratch/after.out" ||
    { echo "second run: the configuration is not OK"; cat "$scratch/after.out"; exit 1; }
if grep -q 'File not found' "$scratch/after.out"; then
    echo "second run: feature files still missing"
    exit 1
fi
grep -q 'Run the program again' "$scratch/after.out" &&
    { echo "second run: still repairable problems"; exit 1; }
[ "$(sample)" = "$before" ] || { echo "the sample workstation changed"; exit 1; }
echo "fix demo ok"
