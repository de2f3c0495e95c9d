#!/usr/bin/env bash
# format.sh [--check]: lays out every tracked C++ file by .clang-format, or
# with --check lists the files it would change and fails. The layout rules
# are checked with Debian 12's clang-format 14: another major version lays
# some lines out differently, so without 14 the check is skipped (77).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

tool=""
for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" > /dev/null &&
        [[ $("$candidate" --version) =~ version\ 14\. ]]; then
        tool=$candidate
        break
    fi
done
if [[ -z $tool ]]; then
    echo "clang-format 14 is missing (apt-get install clang-format)" >&2
    exit 77
fi

if git rev-parse --is-inside-work-tree > /dev/null 2>&1; then
    mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
    mapfile -t files < <(find src tests bench fuzz -name '*.cpp' -o -name '*.h' | sort)
fi

if [[ ${1:-} == --check ]]; then
    # One run over all files; each file it would change is named in its
    # "code should be clang-formatted" lines.
    mapfile -t bad < <("$tool" --dry-run "${files[@]}" 2>&1 |
        sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
    if ((${#bad[@]})); then
        printf 'not laid out by .clang-format (run make format):\n' >&2
        printf '  %s\n' "${bad[@]}" >&2
        exit 1
    fi
    exit 0
fi
"$tool" -i "${files[@]}"
