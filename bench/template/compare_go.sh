#!/usr/bin/env bash
# Runs the benchmark templates through this engine and through Go's
# text/template (when a Go toolchain is on PATH, or in $GO) and prints the
# time per operation of each and their ratio (above 1: this engine is faster).
#
#   bench/template/compare_go.sh [build dir]      default: build-bench (configured with -DTARNWICK_BENCH=ON)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build-bench}"
go="${GO:-go}"

if ! command -v "$go" > /dev/null; then
    echo "no Go toolchain found (set GO or put go on PATH); nothing to compare" >&2
    exit 1
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON > /dev/null
fi
cmake --build "$build" --target template_bench > /dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$here/go/main.go" "$work/"
printf 'module templatebench\n\ngo 1.19\n' > "$work/go.mod"
(cd "$work" && GOFLAGS=-mod=mod GOCACHE="$work/cache" "$go" build -o "$work/gobench" .)

# Peak memory of each whole run, when GNU time is there.
timed() { # file command...
    local out=$1
    shift
    if [ -x /usr/bin/time ]; then /usr/bin/time -o "$out" -f %M "$@"; else "$@"; fi
}
timed "$work/go.rss" "$work/gobench" "$here/templates" > "$work/go.txt"
timed "$work/cpp.rss" "$build/bench/template/template_bench" --benchmark_filter='BM_(Parse|Execute)/' \
    --benchmark_min_time=0.5 --benchmark_format=csv 2> /dev/null > "$work/cpp.csv"

printf '%-18s %14s %14s %8s\n' case "this (ns/op)" "Go (ns/op)" "Go/this"
while read -r name gons; do
    kind="${name%%/*}"
    tmpl="${name#*/}"
    cppns=$(awk -F, -v n="\"BM_${kind}/${tmpl}\"" '$1 == n { print $3 }' "$work/cpp.csv")
    awk -v n="$name" -v c="$cppns" -v g="$gons" 'BEGIN { printf "%-18s %14.0f %14.0f %8.2f\n", n, c, g, g / c }'
done < "$work/go.txt"
if [ -s "$work/go.rss" ] && [ -s "$work/cpp.rss" ]; then
    awk -v c="$(tail -1 "$work/cpp.rss")" -v g="$(tail -1 "$work/go.rss")" \
        'BEGIN { printf "%-18s %11.1f MiB %10.1f MiB\n", "peak memory", c / 1024, g / 1024 }'
fi
