#!/usr/bin/env bash
# The load race of bench/run_all.sh with a second tarnwick beside this one
# (another commit's build, say) and libyaml's parse, in one run per file
# size: whether a change to loading paid for itself. For each size:
#   wall time     one hyperfine run over the three commands
#   CPU time      perf's task-clock, the three taken in turn round by round, so
#                 that a busy spell of a shared machine falls on all alike
#   peak memory   /usr/bin/time
#   instructions  valgrind's callgrind (left out when valgrind is missing)
#
#   bench/load/against_build.sh OTHER_TARNWICK [JOBS...]    default sizes 10 500 10000
#   RUNS=30 bench/load/against_build.sh /tmp/old/build-bench/src/tarnwick
# The files are the bench's full kind, made by run_all.sh's own generator;
# this build's programs come from build-bench (or BENCH_BUILD), built here.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
runs=${RUNS:-20}
if [[ $# -lt 1 || ! -x $1 ]]; then
    echo "usage: $0 OTHER_TARNWICK [JOBS...]" >&2
    exit 2
fi
other=$1
shift
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(10 500 10000)
for tool in hyperfine perf /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "$tool is missing" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON -DTARNWICK_TESTS=OFF > /dev/null
cmake --build "$build" --target tarnwick yaml_events > /dev/null
this=$build/src/tarnwick
events=$build/bench/peers/yaml_events

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -n '/^jobfile() {/,/^}/p' "$root/bench/run_all.sh" > "$work/jobfile.sh"
# shellcheck source=/dev/null
source "$work/jobfile.sh"
# The plan is asked for every chain's head, as run_all.sh does; a size that is
# not a multiple of 100 leaves its last chain pointing at a missing job.
heads() { for ((i = 0; i < $1; i += 100)); do printf 'job%d ' "$i"; done; }

echo "$(date -u +%Y-%m-%d), $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo), $(nproc) cores," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg), $runs runs each"
echo "this: ${this#"$root"/}; other: $other"
# run LABEL [PREFIX...]: one of the three commands, after a prefix (a
# measuring tool) when one is given.
run() {
    local label=$1
    shift
    case $label in
        this) "$@" "$this" -f "$f" -dryrun "${asked[@]}" ;;
        other) "$@" "$other" -f "$f" -dryrun "${asked[@]}" ;;
        libyaml) "$@" "$events" "$f" ;;
    esac
}
labels=(this other libyaml)
for n in "${sizes[@]}"; do
    f=$work/jobs$n.yml
    jobfile "$f" "$n" full
    read -ra asked <<< "$(heads "$n")"
    hyperfine -N -i --style none --warmup 3 --runs "$runs" --export-json "$work/wall.json" \
        -n this "$(printf '%q ' "$this" -f "$f" -dryrun "${asked[@]}")" \
        -n other "$(printf '%q ' "$other" -f "$f" -dryrun "${asked[@]}")" \
        -n libyaml "$(printf '%q ' "$events" "$f")" > /dev/null
    : > "$work/cpu"
    for ((round = 0; round < runs; round++)); do
        for label in "${labels[@]}"; do
            run "$label" perf stat -x, -e task-clock -o "$work/one" > /dev/null 2>&1 || true
            echo "$label $(awk -F, '/task-clock/ { print $1 }' "$work/one")" >> "$work/cpu"
        done
    done
    : > "$work/rest"
    for label in "${labels[@]}"; do
        run "$label" /usr/bin/time -f %M -o "$work/peak" > /dev/null 2>&1 || true
        ir="-"
        if command -v valgrind > /dev/null; then
            ir=$(run "$label" valgrind --tool=callgrind --callgrind-out-file=/dev/null 2>&1 > /dev/null |
                awk '/Collected/ { print $4 }' || true)
        fi
        echo "$label $(tail -1 "$work/peak") $ir" >> "$work/rest"
    done
    python3 - "$n" "$(stat -c %s "$f")" "$work/wall.json" "$work/cpu" "$work/rest" << 'PY'
import json, statistics, sys
n, size, wall, cpu, rest = sys.argv[1], int(sys.argv[2]), *sys.argv[3:]
walls = {r["command"]: r for r in json.load(open(wall))["results"]}
cpus = {}
for line in open(cpu):
    label, ms = line.split()
    cpus.setdefault(label, []).append(float(ms))
print(f"\n{n} jobs, file {size / 2**20:.2f} MiB\n")
print("| command | wall mean | ± | CPU median | CPU ÷ libyaml | peak memory | peak ÷ file | instructions |")
print("|---|---:|---:|---:|---:|---:|---:|---:|")
lib = statistics.median(cpus["libyaml"])
for line in open(rest):
    label, peak, ir = line.split()
    w, c = walls[label], statistics.median(cpus[label])
    ir = f"{int(ir.replace(',', '')) / 1e6:,.1f} M" if ir != "-" else "-"
    print(f"| {label} | {w['mean'] * 1000:.1f} ms | {w['stddev'] * 1000:.1f} | {c:.1f} ms | {c / lib:.3f} "
          f"| {int(peak) / 1024:.1f} MiB | {int(peak) * 1024 / size:.2f} | {ir} |")
PY
done
