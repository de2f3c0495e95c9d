#!/usr/bin/env bash
# Every whole-command benchmark in one go, each beside its peers, ending with
# one table of ratios (markdown, ready for the README):
#   entries    500 `true` entries through `sh -c`, against a bare vfork and
#              execve loop (the floor), a posix_spawn loop, GNU make and just
#              (when they can be had)
#   output     1 GiB from one entry, against `head -c 1G /dev/zero | cat`
#   load       load and plan of a 10,000-job file (-dryrun), against libyaml's
#              own parse of the same file; then 100,000 leaner jobs against
#              10,000 of the same kind (linear: 10 times the time and memory)
#   templates  the template benchmarks against Go's text/template (when go
#              is installed), by bench/template/compare_go.sh
# plus the peak memory of every command (/usr/bin/time).
#
#   bench/run_all.sh            RUNS=20 bench/run_all.sh
#   BENCH_ONLY="load" bench/run_all.sh   only the named areas (entries output load templates)
#   bench/run_all.sh --build-only     every benchmark program built, none run
# Builds a Release tree in build-bench (or BENCH_BUILD), with -Werror when
# TARNWICK_WERROR=ON. Peers are fetched into build-bench/peers once: just
# from npm (the rust-just package).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
case ${1:-} in
    "") build_only=false ;;
    --build-only) build_only=true ;;
    *) printf 'usage: %s [--build-only]\n' "$0" >&2; exit 2 ;;
esac

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON -DTARNWICK_TESTS=OFF \
    -DTARNWICK_WERROR="${TARNWICK_WERROR:-OFF}" > /dev/null
if $build_only; then
    # All of them, load_bench too, which the races below do not use.
    cmake --build "$build"
    exit 0
fi
# Ninja prints a failing compiler's messages on standard output.
only=${BENCH_ONLY:-entries output load templates}
wanted() { [[ " $only " == *" $1 "* ]]; }
targets=(tarnwick)
wanted entries && targets+=(spawn_floor)
wanted load && targets+=(yaml_events)
wanted templates && targets+=(template_bench)
cmake --build "$build" --target "${targets[@]}" > /dev/null ||
    { echo "the build failed; bench/run_all.sh --build-only shows why" >&2; exit 1; }

export TARNWICK=$build/src/tarnwick
# tw, runs, work (removed on exit) and the hyperfine check.
source "$root/bench/exec/common.sh"
command -v /usr/bin/time > /dev/null || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 1; }

peers=$build/peers
# Each peer races as its own program. npm's `just` (node_modules/.bin/just) is
# a Node script that starts the real program, which would add Node's start-up
# to every run; the program itself is in the package for this platform
# (node_modules/rust-just-linux-x64/bin/just). A `just` on PATH counts only
# when it is a program, not such a launcher.
elf() { [[ -f $1 && $(head -c 4 "$1" | od -An -tx1 | tr -d ' \n') == 7f454c46 ]]; }
npm_just() { find "$peers/npm/node_modules" -path '*/rust-just-*/bin/just' -type f 2> /dev/null | head -n 1; }
just=""
if command -v just > /dev/null && elf "$(command -v just)"; then
    just=$(command -v just)
else
    if [[ -z $(npm_just) ]] && command -v npm > /dev/null; then
        npm install --silent --no-audit --no-fund --prefix "$peers/npm" rust-just > /dev/null 2>&1 || true
    fi
    if elf "$(npm_just)"; then
        just=$(npm_just)
    else
        echo "just could not be installed; its row stays out" >&2
    fi
fi
make=$(command -v make || true)

rows=$work/rows
: > "$rows"

# race NAME AIM LABEL=COMMAND...: one hyperfine run over all commands (the
# first is ours, the second the baseline the aim refers to), then the peak
# memory of each. Appends "name|label|mean|stddev|peak KiB|aim" rows.
race() {
    local name=$1 aim=$2
    shift 2
    local args=() labels=() commands=()
    for spec in "$@"; do
        labels+=("${spec%%=*}")
        commands+=("${spec#*=}")
        args+=(-n "${spec%%=*}" "${spec#*=}")
    done
    echo "== $name" >&2
    hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/$name.json" "${args[@]}" >&2
    for i in "${!labels[@]}"; do
        local peak
        # The command's own output goes nowhere; time's line is the last one.
        peak=$( (/usr/bin/time -f %M sh -c "${commands[$i]} > /dev/null 2>&1") 2>&1 | tail -1)
        python3 - "$work/$name.json" "$i" "$name" "${labels[$i]}" "$peak" "$aim" >> "$rows" <<'PY'
import json, sys
path, i, name, label, peak, aim = sys.argv[1:]
r = json.load(open(path))["results"][int(i)]
print(f"{name}|{label}|{r['mean']}|{r['stddev']}|{peak}|{aim}")
PY
    done
}

# --- entries -----------------------------------------------------------------
if wanted entries; then
n=500
{
    echo "entries:"
    echo "  shell: {type: custom, bootCommand: [sh, -c]}"
    echo "  script:"
    for ((i = 0; i < n; i++)); do echo "    - 'true'"; done
} > "$work/entries.yml"
# A recipe line without shell syntax is started directly by make: `sh -c
# true` is then exactly what the others start.
{
    echo "all:"
    for ((i = 0; i < n; i++)); do printf '\t@sh -c true\n'; done
} > "$work/Makefile"
# just hands every recipe line to `sh -cu`.
{
    echo "all:"
    for ((i = 0; i < n; i++)); do echo "    @true"; done
} > "$work/justfile"
entries=("tarnwick=$tw -f $work/entries.yml entries" "vfork loop=$build/bench/peers/spawn_floor $n sh -c true"
    "posix_spawn loop=$build/bench/peers/spawn_floor --posix-spawn $n sh -c true"
    "vfork loop, output read=$build/bench/peers/spawn_floor --capture $n sh -c true")
[[ -n $make ]] && entries+=("GNU make=$make -s -f $work/Makefile")
[[ -n $just ]] && entries+=("just=$just -f $work/justfile -d $work all")
race entries "1.05 of the floor, below just" "${entries[@]}"
fi

# --- output ------------------------------------------------------------------
if wanted output; then
size=${SIZE:-1G}
cat > "$work/output.yml" << YML
raw:
  shell: {type: custom, bootCommand: [sh, -c]}
  script:
    - head -c $size /dev/zero
YML
race output "1.10 of cat" "tarnwick=$tw -f $work/output.yml raw" "cat=head -c $size /dev/zero | cat"
fi

# --- load --------------------------------------------------------------------
if wanted load; then
# Jobs as people write them, in chains of 100 through jobs:pre; the plan is
# asked for every chain's head, so it covers every job. The full kind has
# anchors, merge keys, conditions, arguments; the lean kind (shell, variables
# with a merge key, two entries) lets 100,000 jobs stay below the 64 MiB bound.
jobfile() {
    python3 - "$@" << 'PY'
import sys
path, n, lean = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "lean"
chain = 100
out = ["base:", "  shell: &sh", "    type: custom", "    bootCommand: [sh, -c]",
       "  variables: &common", "    REGION: eu-west-1", "    RETRIES: 3"]
for i in range(n):
    s = str(i)
    out.append(f"job{s}:")
    if lean:
        out.append("  shell: *sh")
        if (i + 1) % chain:
            out.append(f"  jobs:pre: [job{i + 1}]")
        out.append(f"  variables:\n    <<: *common\n    NAME: service-{s}")
        out.append(f'  script:\n    - echo "building {{{{ .NAME }}}}"\n    - make -C src/{s} all')
        continue
    out.append("  shell: *sh" if i % 2 else '  shell:\n    type: docker\n    image: alpine:3.19\n    uidGid: "1000:1000"')
    out.append("  allowFail: " + ("false" if i % 3 else "yes"))
    out.append(f"  workDir: /src/project{s}")
    if (i + 1) % chain:
        out.append(f"  jobs:pre: [job{i + 1}]")
    out.append(f"  variables:\n    <<: *common\n    NAME: service-{s}\n    PORT: {8000 + i % 1000}\n    DEBUG: false")
    out.append('  script:\n    - echo "building {{ .NAME }} on port {{ .PORT }}"\n    - make -C src/' + s + " all\n"
               '    - |\n      for f in *.log; do\n        gzip "$f"\n      done')
    out.append(f"  script:finalize: [rm -rf tmp/{s}]")
    out.append('  conditional:\n    - if:\n        - BRANCH: main\n          CI: "true"\n      overwrite:\n'
               "        workDir: /release\n        script: [make release]")
    out.append("  arguments:\n    version: The version to build\n    channel:\n      description: Release channel\n"
               "      default: stable\n      allowed: [stable, beta, nightly]")
    out.append("  foreach:\n    - ARCH: amd64\n    - ARCH: arm64")
open(path, "w").write("\n".join(out) + "\n")
PY
}
heads() { for ((i = 0; i < $1; i += 100)); do printf 'job%d ' "$i"; done; }
mib() { python3 -c "import os, sys; print(f'{os.path.getsize(sys.argv[1]) / 2**20:.1f} MiB')" "$1"; }
jobfile "$work/load.yml" 10000 full
race load "2 of libyaml; memory 5x the file ($(mib "$work/load.yml"))" \
    "tarnwick=$tw -f $work/load.yml -dryrun $(heads 10000)" \
    "libyaml=$build/bench/peers/yaml_events $work/load.yml"
jobfile "$work/lean10k.yml" 10000 lean
jobfile "$work/lean100k.yml" 100000 lean
race "load 100k" "10 of 10,000 jobs; file $(mib "$work/lean100k.yml")" \
    "tarnwick, 100,000 lean jobs=$tw -f $work/lean100k.yml -dryrun $(heads 100000)" \
    "tarnwick, 10,000 lean jobs=$tw -f $work/lean10k.yml -dryrun $(heads 10000)" \
    "libyaml, 100,000 lean jobs=$build/bench/peers/yaml_events $work/lean100k.yml"
fi

# --- templates ---------------------------------------------------------------
templates=""
if wanted templates && command -v "${GO:-go}" > /dev/null; then
    templates=$("$root/bench/template/compare_go.sh" "$build" 2> /dev/null || true)
fi

# --- the table -----------------------------------------------------------------
cpu=$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)
echo
echo "$(date -u +%Y-%m-%d), $cpu, $(nproc) cores, $(uname -sr), $runs runs each"
echo
shown() { if [[ -n $1 ]]; then echo "${1#"$root"/}"; else echo "(none)"; fi; }
echo "Programs raced: tarnwick $(shown "$tw"), GNU make $(shown "$make"), just $(shown "$just")."
echo
python3 - "$rows" << 'PY'
import sys
rows = [l.rstrip("\n").split("|") for l in open(sys.argv[1]) if l.strip()]
print("| workload | command | mean | ± | tarnwick ÷ command | peak memory | aim |")
print("|---|---|---:|---:|---:|---:|---|")
by = {}
for name, label, mean, sd, peak, aim in rows:
    by.setdefault(name, []).append((label, float(mean), float(sd), peak, aim))
for name, cmds in by.items():
    ours = cmds[0][1]
    for k, (label, mean, sd, peak, aim) in enumerate(cmds):
        ratio = "1" if k == 0 else f"{ours / mean:.3f}"
        mem = f"{int(peak) / 1024:.1f} MiB" if peak.isdigit() else "?"
        print(f"| {name if k == 0 else ''} | {label} | {mean * 1000:.1f} ms | {sd * 1000:.1f} | {ratio} | {mem} | {aim if k == 0 else ''} |")
PY
if [[ -n $templates ]]; then
    echo
    echo "Templates, time per operation (Go/this above 1: this engine is faster):"
    echo
    echo '```'
    echo "$templates"
    echo '```'
elif wanted templates; then
    echo
    echo "templates: no Go toolchain, no comparison"
fi
