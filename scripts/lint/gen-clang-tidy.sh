#!/usr/bin/env bash
# gen-clang-tidy.sh [--check]: writes .clang-tidy from clang-tidy.in, with
# the names of fixed-names.txt in place of @FIXED_NAMES@ (clang-tidy's YAML
# reader takes no anchors, so the list cannot be written once in the file
# itself). --check writes nothing and fails when .clang-tidy is not current.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
names=$(grep -v -e '^#' -e '^[[:space:]]*$' "$here/fixed-names.txt" | sort -u | paste -sd '|')
new=$(sed "s/@FIXED_NAMES@/$names/g" "$here/clang-tidy.in")
if [[ ${1:-} == --check ]]; then
    if [[ $new != "$(cat "$root/.clang-tidy")" ]]; then
        echo ".clang-tidy is not what scripts/lint/gen-clang-tidy.sh writes: run it and commit the result" >&2
        exit 1
    fi
    exit 0
fi
printf '%s\n' "$new" > "$root/.clang-tidy"
