#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each on its corpus for
# FUZZ_SECONDS seconds (180 unless set), two at a time. Inputs that crash,
# hang or leak land in build-fuzz/artifacts/<target>/; the corpora grow in
# build-fuzz/corpus/<target>/. Exits non-zero when any target found one.
# With TARNWICK_WERROR=ON a compiler warning fails the build.
#
#   FUZZ_SECONDS=600 FUZZ_TARGETS="load template" fuzz/run.sh
#   fuzz/run.sh --build-only        every target built, none run
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-180}
targets=${FUZZ_TARGETS:-load dump template flags}
case ${1:-} in
    "") build_only=false ;;
    --build-only) build_only=true ;;
    *) printf 'usage: %s [--build-only]\n' "$0" >&2; exit 2 ;;
esac

CC=clang CXX=clang++ cmake -S "$root/fuzz" -B "$build" -G Ninja -DTARNWICK_WERROR="${TARNWICK_WERROR:-OFF}" > /dev/null
cmake --build "$build"
$build_only && exit 0

run_one() {
    local t=$1 dict=()
    case $t in
        load | dump) dict=(-dict="$root/fuzz/load.dict") ;;
        template) dict=(-dict="$root/fuzz/template.dict") ;;
    esac
    mkdir -p "$build/artifacts/$t" "$build/logs"
    # A template can ask for endless work on purpose (nested loops, recursive
    # templates); such an input is reported, and -timeout keeps it short.
    "$build/fuzz_$t" "${dict[@]}" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 \
        -max_len=8192 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t/" \
        "$build/corpus/$t" > "$build/logs/$t.log" 2>&1
    local rc=$?
    local runs
    runs=$(awk '/stat::number_of_executed_units/ { print $2 }' "$build/logs/$t.log")
    echo "$t: ${runs:-?} executions (at most ${seconds}s), exit $rc, corpus $(ls "$build/corpus/$t" | wc -l) inputs"
    return $rc
}
export -f run_one
export root build seconds

failed=0
printf '%s\n' $targets | xargs -P 2 -I{} bash -c 'run_one {}' || failed=1
found=$(find "$build/artifacts" -type f | wc -l)
if [[ $failed -ne 0 || $found -ne 0 ]]; then
    echo "findings in $build/artifacts (logs in $build/logs):"
    find "$build/artifacts" -type f
    exit 1
fi
