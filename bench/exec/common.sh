# Shared by the exec benchmarks: locate the program, make a scratch folder,
# and turn two hyperfine results into a ratio.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tw=${TARNWICK:-$root/build/src/tarnwick}
runs=${RUNS:-10}
if [[ ! -x $tw ]]; then
    echo "no tarnwick binary at $tw (build it, or set TARNWICK)" >&2
    exit 1
fi
command -v hyperfine >/dev/null || { echo "hyperfine is missing (apt-get install hyperfine)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# compare NAME AIM OURS BASELINE: runs both, prints the mean times and ours/baseline.
compare() {
    local name=$1 aim=$2 ours=$3 base=$4
    hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$work/$name.json" \
        -n tarnwick "$ours" -n baseline "$base" >&2
    python3 - "$work/$name.json" "$name" "$aim" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
t, b = r["tarnwick"]["mean"], r["baseline"]["mean"]
print(f"{sys.argv[2]}: tarnwick {t:.3f}s, baseline {b:.3f}s, ratio {t / b:.3f} (aim {sys.argv[3]})")
PY
}
