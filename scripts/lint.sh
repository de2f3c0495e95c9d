#!/usr/bin/env bash
# lint.sh [--fix] [BUILD]: the checks of .clang-tidy (bug-finding and naming)
# over every translation unit of a host build tree configured with
# TARNWICK_UNITY=OFF (default: build-lint, which make lint makes), headers
# included. Prints each finding once and fails when there is any.
# --fix renames what breaks the naming rules, declarations and uses together
# (only those: the other checks' fixes want a reader). Files the host build
# does not compile (the Windows halves) are not seen: build the Windows lane
# after a --fix. LINT_JOBS sets how many files are checked at once (2).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
fix=()
if [[ ${1:-} == --fix ]]; then
    fix=(-fix '-checks=-*,readability-identifier-naming')
    shift
fi
build=${1:-build-lint}
bash scripts/lint/gen-clang-tidy.sh --check
[[ -f $build/compile_commands.json ]] || { echo "no $build/compile_commands.json: run make lint, which configures it" >&2; exit 1; }
! grep -q '/Unity/unity_' "$build/compile_commands.json" ||
    { echo "$build compiles its sources in batches: configure it with -DTARNWICK_UNITY=OFF" >&2; exit 1; }
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
[[ -n $runner ]] || { echo "run-clang-tidy is missing (scripts/install-deps.sh lint)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
status=0
"$runner" -quiet "${fix[@]}" -j "${LINT_JOBS:-2}" -p "$build" "$root/(src|tests|bench|fuzz)/" > "$out" 2>&1 || status=$?
# One line per finding, however many files include its header; a header
# seen through a library's include view is named by its place in src/.
findings=$(sed 's/\x1b\[[0-9;]*m//g' "$out" | grep -E '^/.*: (warning|error): ' |
    sed -e 's|^[^:]*/include-view/[^/]*/|src/|' -e "s|^$root/||" | sort -u || true)
if [[ -n $findings ]]; then
    printf '%s\n' "$findings"
    echo "$(printf '%s\n' "$findings" | wc -l) finding(s)" >&2
    exit 1
fi
if [[ $status -ne 0 ]]; then
    # No finding but a failure all the same (a file that does not parse, a crash).
    sed 's/\x1b\[[0-9;]*m//g' "$out" | grep -v '^clang-tidy-14 \|^[0-9]* warnings\? generated' >&2 || true
    exit "$status"
fi
echo "lint: no findings"
