#!/usr/bin/env bash
# Runs the demo of `make demo` (examples/tarnwick.yml) and checks that it
# behaved as designed: it fails on purpose, so the run must end with exit
# status 1 after its finalize parts ran. Input is /dev/null, so the argument
# prompt takes its default and nothing waits for a key.
#
#   scripts/demo.sh PROGRAM
set -uo pipefail

program=$(realpath "$1")
cd "$(dirname "${BASH_SOURCE[0]}")/../examples" || exit 1
out=$(mktemp)
trap 'rm -f "$out"' EXIT

"$program" -f tarnwick.yml demo </dev/null 2>&1 | tee "$out"
status=${PIPESTATUS[0]}

if [ "$status" -eq 1 ] && grep -q "cleaning up" "$out"; then
  printf '\n(exit status 1, as designed: an entry failed on purpose and the clean-up still ran)\n'
  exit 0
fi
printf '\nthe demo did not behave as designed: exit status %s%s\n' "$status" \
  "$(grep -q "cleaning up" "$out" || echo ', no clean-up seen')" >&2
exit 1
