#!/usr/bin/env bash
# lint.sh [--fix] [BUILD]: the naming rules of .clang-tidy over every
# translation unit of the host build (default: build), headers included.
# --fix renames what breaks them, declarations and uses together. Files the
# host build does not compile (the Windows halves) are not seen: build the
# Windows lane after a --fix.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
fix=()
if [[ ${1:-} == --fix ]]; then
    fix=(-fix)
    shift
fi
build=${1:-build}
[[ -f $build/compile_commands.json ]] || { echo "no $build/compile_commands.json: run make build first" >&2; exit 1; }
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
[[ -n $runner ]] || { echo "run-clang-tidy is missing (apt-get install clang-tidy)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$runner" -quiet "${fix[@]}" -j "$(nproc)" -p "$build" "$root/(src|tests|bench|fuzz)/" > "$out" 2>&1 || true
# One line per name, however many files include its header.
sed 's/\x1b\[[0-9;]*m//g' "$out" | grep -E 'warning: invalid case style' | sort -u -t: -k1,3 | sed "s|^$root/||" || true
if grep -q 'error:' "$out"; then
    sed 's/\x1b\[[0-9;]*m//g' "$out" | grep 'error:' | sort -u >&2
    exit 1
fi
