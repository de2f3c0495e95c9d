#!/usr/bin/env bash
# The Windows lane: cross-builds tarnwick.exe and the test programs with
# mingw-w64, then runs the tests under Wine.
#
#   scripts/test-windows.sh               build and test, then package as below
#   scripts/test-windows.sh --build-only  build tarnwick.exe only
#   scripts/test-windows.sh --package     build tarnwick-<version>-win64.zip and check it
#
# Environment:
#   WINDOWS_BUILD        build directory (default build-windows)
#   TARNWICK_WINEPREFIX  Wine prefix (default $HOME/.cache/tarnwick-wine)
#   TARNWICK_WINDOWS_DEPS_CACHE  where the cross-built libraries are kept
#                        (see scripts/build-windows-deps.sh)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$here"
build=${WINDOWS_BUILD:-build-windows}
mode=test
case "${1:-}" in
  "") ;;
  --build-only) mode=build ;;
  --package) mode=package ;;
  *) printf 'usage: %s [--build-only|--package]\n' "$0" >&2; exit 2 ;;
esac

log() { printf '[test-windows] %s\n' "$*" >&2; }

# Tests make folders and files with non-ASCII names: Wine maps them to the
# host's names through the locale, which must be UTF-8 whatever the caller has.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

deps=$(bash scripts/build-windows-deps.sh)

export WINEPREFIX=${TARNWICK_WINEPREFIX:-$HOME/.cache/tarnwick-wine}
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
# winemenubuilder would write menu entries into the user's home.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
export WINEARCH=win64

# The build runs tarnwick.exe itself to write the completion scripts. The
# emulator carries the lane's Wine settings, so a plain `cmake --build` of
# this folder uses the same prefix. cpack must not build everything first:
# the whole tree holds test programs with POSIX-only parts; the script builds
# what the zip needs itself.
configure() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
    -DTARNWICK_WINDOWS_DEPS="$deps" -DTARNWICK_TESTS=ON -DTARNWICK_WERROR="${TARNWICK_WERROR:-OFF}" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="env;WINEPREFIX=$WINEPREFIX;WINEDEBUG=$WINEDEBUG;WINEDLLOVERRIDES=$WINEDLLOVERRIDES;WINEARCH=$WINEARCH;wine" \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
}
configure

if [ "$mode" = build ]; then
  cmake --build "$build" --target tarnwick
  log "built $build/src/tarnwick.exe"
  exit 0
fi

scratch=""
start_wine() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    log "creating the Wine prefix $WINEPREFIX (once)"
    wineboot -i >/dev/null 2>&1
  fi
  # One server for the whole run keeps each program start short.
  wineserver -p 60 >/dev/null 2>&1 || true  # (one may already run)
  # The first program starts Wine's services, which keep its output handles
  # open; started here, they hold /dev/null instead of the pipe of a build
  # tool that would wait for it to close.
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
  trap '[ -z "$scratch" ] || rm -rf "$scratch"; wineserver -k >/dev/null 2>&1 || true' EXIT
}

# Builds the zip (the exe writes its own completion script under Wine) and
# checks it as a user would see it: every file side by side, and an exe that
# starts once unpacked.
make_zip() {
  cmake --build "$build" --target tarnwick tarnwick_completions || return 1
  rm -f "$build"/tarnwick-*-win64.zip
  (cd "$build" && cpack -G ZIP >/dev/null) || return 1
  local zips=("$(cd "$build" && pwd)"/tarnwick-*-win64.zip)
  local zip=${zips[0]} top listing f out missing=0
  [ -f "$zip" ] || { log "cpack made no zip"; return 1; }
  top=$(basename "$zip" .zip)
  listing=$(cmake -E tar tf "$zip")
  for f in tarnwick.exe tarnwick.schema.json README.md LICENSE tarnwick.ps1 examples/tarnwick.yml; do
    grep -qx "$top/$f" <<<"$listing" || { log "$zip lacks $f"; missing=1; }
  done
  [ "$missing" = 0 ] || return 1
  scratch=$(mktemp -d)
  (cd "$scratch" && cmake -E tar xf "$zip")
  if ! out=$(cd "$scratch/$top" && wine tarnwick.exe version 2>&1) || ! grep -q "Tarnwick " <<<"$out"; then
    log "the packed tarnwick.exe does not start: $out"
    return 1
  fi
  log "made $zip"
}

if [ "$mode" = package ]; then
  start_wine
  make_zip
  exit 0
fi

# ------------------------------------------------------------------ test
# The unit tests of the areas whose tests hold no POSIX-only parts, and the
# Windows tests (launcher, lookup, console, agent pipe, pseudo-console calls,
# whole-program runs).
unit_tests=(tui_tests template_tests yaml_tests model_tests)
targets=(tarnwick windows_tests)
for t in "${unit_tests[@]}"; do targets+=("$t"); done
cmake --build "$build" --target "${targets[@]}"

start_wine

failed=0
# Each program's report, summed up at the end into one closing line.
results=$(cd "$build" && pwd)/test-results
rm -rf "$results" && mkdir -p "$results"
passed_n=0
failed_n=0
run_test() { # exe [gtest args]
  local exe=$1 name report tests bad status=0
  shift
  name=$(basename "$exe" .exe)
  [ -f "$exe" ] || { log "missing $exe"; failed=1; failed_n=$((failed_n + 1)); return; }
  log "running $name"
  report=$results/$name.xml
  # A hung program must not hold the lane forever.
  timeout 900 wine "$exe" --gtest_brief=1 "--gtest_output=xml:Z:$report" "$@" || status=$?
  [ "$status" = 0 ] || failed=1
  if [ -f "$report" ]; then
    tests=$(sed -n 's/^<testsuites tests="\([0-9]*\)".*/\1/p' "$report")
    bad=$(sed -n 's/^<testsuites .* failures="\([0-9]*\)".* errors="\([0-9]*\)".*/\1 + \2/p' "$report")
    bad=$((${bad:-1}))
    # A program that failed after a clean report still failed once.
    [ "$status" = 0 ] || [ "$bad" != 0 ] || bad=1
    passed_n=$((passed_n + ${tests:-0} - bad))
    failed_n=$((failed_n + bad))
  else
    # It ended before writing its report: count the program as one failure.
    failed_n=$((failed_n + 1))
  fi
}

for t in "${unit_tests[@]}"; do
  run_test "$build/tests/${t%_tests}/$t.exe"
done
run_test "$build/tests/windows/windows_tests.exe"
# The zip's check counts as one test.
if make_zip; then passed_n=$((passed_n + 1)); else failed=1; failed_n=$((failed_n + 1)); fi

[ "$failed" = 0 ] && log "all Windows tests passed" || log "FAILED"
# The closing line, last so that a CI log ends with it.
echo "windows: $passed_n passed, $failed_n failed"
[ "$failed" = 0 ]
