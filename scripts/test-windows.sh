#!/usr/bin/env bash
# The Windows lane: cross-builds tarnwick.exe and the test programs with
# mingw-w64, then runs the tests under Wine.
#
#   scripts/test-windows.sh               build and test
#   scripts/test-windows.sh --build-only  build tarnwick.exe only
#
# Environment:
#   WINDOWS_BUILD        build directory (default build-windows)
#   TARNWICK_WINEPREFIX  Wine prefix (default $HOME/.cache/tarnwick-wine)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
build=${WINDOWS_BUILD:-build-windows}
build_only=0
[ "${1:-}" = "--build-only" ] && build_only=1

log() { printf '[test-windows] %s\n' "$*" >&2; }

deps=$(bash scripts/build-windows-deps.sh)

configure() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
    -DTARNWICK_WINDOWS_DEPS="$deps" -DTARNWICK_TESTS=ON >/dev/null
}
configure

if [ "$build_only" = 1 ]; then
  cmake --build "$build" --target tarnwick
  log "built $build/src/tarnwick.exe"
  exit 0
fi

# The unit tests of the areas whose tests hold no POSIX-only parts, and the
# Windows tests (launcher, lookup, console, agent pipe, pseudo-console calls,
# whole-program runs).
unit_tests=(tui_tests template_tests yaml_tests model_tests)
targets=(tarnwick windows_tests)
for t in "${unit_tests[@]}"; do targets+=("$t"); done
cmake --build "$build" --target "${targets[@]}"

# ------------------------------------------------------------------ Wine
export WINEPREFIX=${TARNWICK_WINEPREFIX:-$HOME/.cache/tarnwick-wine}
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  log "creating the Wine prefix $WINEPREFIX (once)"
  wineboot -i >/dev/null 2>&1
fi
# One server for the whole run keeps each program start short.
wineserver -p 60 >/dev/null 2>&1 || true  # (one may already run)
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

failed=0
run_test() { # exe [gtest args]
  local exe=$1
  shift
  [ -f "$exe" ] || { log "missing $exe"; failed=1; return; }
  log "running $(basename "$exe")"
  # A hung program must not hold the lane forever.
  if ! timeout 900 wine "$exe" --gtest_brief=1 "$@"; then
    failed=1
  fi
}

for t in "${unit_tests[@]}"; do
  run_test "$build/tests/${t%_tests}/$t.exe"
done
run_test "$build/tests/windows/windows_tests.exe"

if [ "$failed" != 0 ]; then
  log "FAILED"
  exit 1
fi
log "all Windows tests passed"
