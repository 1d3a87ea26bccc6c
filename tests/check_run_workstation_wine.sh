#!/usr/bin/env bash
# The recipe of docs/development.md for prereq.exe under Wine by hand:
# examples/run-workstation-wine prints the sample workstation's report, its environment
# included, with the sample's exit status.
set -euo pipefail
export PREREQ_PROGRAM=$1
examples=$(cd "$(dirname "$0")/../examples" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
"$examples/run-workstation-wine" -b >"$scratch/report" 2>"$scratch/errors" || status=$?
expected=$(cat "$examples/workstation/expected.status")
[ "$status" = "$expected" ] ||
    { echo "exit status $status, expected $expected"; cat "$scratch/errors"; exit 1; }
tr -d '\r' <"$scratch/report" | diff "$examples/workstation/expected.out" - ||
    { echo "the report differs from examples/workstation/expected.out"; exit 1; }
echo "run-workstation-wine: the sample workstation's report and exit status $status"
