#!/usr/bin/env bash
# Cost per script entry: a job of ENTRIES `true` entries through the custom
# shell, against a plain bash loop that starts `bash -c true` as often.
source "$(dirname "$0")/common.sh"
n=${ENTRIES:-500}
{
    echo "entries:"
    echo "  shell: {type: custom, bootCommand: [bash, -c]}"
    echo "  script:"
    for ((i = 0; i < n; i++)); do echo "    - 'true'"; done
} >"$work/tarnwick.yml"
compare entry_overhead 1.05 \
    "$tw -f $work/tarnwick.yml entries" \
    "bash -c 'for ((i = 0; i < $n; i++)); do bash -c true; done'"
