# Entry points; each installs what is missing first.
BUILD ?= build
GEN := -G Ninja
# CI sets TARNWICK_WERROR=ON: a warning fails the build.
TARNWICK_WERROR ?= OFF
CONFIGURE = cmake -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WERROR=$(TARNWICK_WERROR) > /dev/null

.PHONY: deps configure build demo test test-build test-asan bench clean

deps:
	@bash scripts/install-deps.sh

# Configured once; a build re-runs cmake by itself when a CMakeLists.txt changes.
configure: deps
	@test -f $(BUILD)/build.ninja || $(CONFIGURE)

build: configure
	@cmake --build $(BUILD)

# The demo needs the program only, not the tests. It fails on purpose;
# scripts/demo.sh succeeds when it failed as designed.
demo: configure
	@cmake --build $(BUILD) --target tarnwick
	@bash scripts/demo.sh $(BUILD)/src/tarnwick

# The tests need their packages; a tree configured before they were there
# (by `make demo`) is configured again to take the tests in.
test-build: deps
	@bash scripts/install-deps.sh test
	@if [ ! -f $(BUILD)/build.ninja ] || [ -f $(BUILD)/tests-missing ]; then $(CONFIGURE); fi
	@cmake --build $(BUILD)

test: test-build
	@cd $(BUILD) && ctest --output-on-failure --no-tests=error -j2 --timeout 300 -LE slow

test-asan: deps
	@bash scripts/install-deps.sh test
	@cmake -S . -B build-asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON -DTARNWICK_UNITY=OFF -DTARNWICK_WERROR=$(TARNWICK_WERROR) > /dev/null
	@cmake --build build-asan
	@cd build-asan && ctest --output-on-failure --no-tests=error -j2 --timeout 600 -LE slow

# The tests under ThreadSanitizer (build-tsan): output is copied on threads,
# the interrupt state is shared with a signal handler, name lookup runs on a
# thread with a deadline. A report fails the test (the sanitizer's exit code
# 66), in the test program and in the built program the tests run alike.
# Address randomisation is off for the run (setarch -R): the sanitizer's
# fixed memory layout does not fit the wider randomisation of newer kernels.
# Left out: the three tests that signal the program while an entry holds the
# terminal (window size, stop, interrupt). The sanitizer runs a handler only
# when the thread the signal lands on enters a call it watches, and the
# output copy blocks in read() of the terminal, so the handler waits for
# output that never comes; a normal build runs it at once.
.PHONY: test-tsan
TSAN_OPTIONS ?= halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp
TSAN_SKIP := ^(TerminalRelayTest\.TheEntrysTerminalFollowsTheWindowSize|TerminalRelayTest\.StoppedFromOutsideItPutsTheModesBack|InterruptTest\.InterruptsAtATerminalLeaveItsModesAsTheyWere)$$
test-tsan: deps
	@bash scripts/install-deps.sh test
	@cmake -S . -B build-tsan $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TSAN=ON -DTARNWICK_WERROR=$(TARNWICK_WERROR) > /dev/null
	@cmake --build build-tsan
	@cd build-tsan && TSAN_OPTIONS="$(TSAN_OPTIONS)" setarch -R ctest --output-on-failure --no-tests=error -j2 --timeout 900 -LE slow -E '$(TSAN_SKIP)'

# Every tree the targets here make: host, sanitizers, lint, Windows, benchmarks, fuzzing.
clean:
	rm -rf $(BUILD) build-asan build-tsan build-lint $(WINDOWS_BUILD) build-bench build-fuzz

# Windows: a static tarnwick.exe cross-built with mingw-w64, and its tests
# under Wine. Both install what is missing and build the libraries once.
.PHONY: windows test-windows
WINDOWS_BUILD ?= build-windows

windows:
	@WINDOWS_BUILD=$(WINDOWS_BUILD) bash scripts/test-windows.sh --build-only

test-windows:
	@WINDOWS_BUILD=$(WINDOWS_BUILD) bash scripts/test-windows.sh

# Packages: a .tar.gz and a .deb of the host build in $(BUILD), and
# tarnwick-<version>-win64.zip in $(WINDOWS_BUILD) (cross-built; its completion
# script is written by the exe under Wine, which also checks that it starts).
.PHONY: package
package: build
	@cd $(BUILD) && cpack
	@WINDOWS_BUILD=$(WINDOWS_BUILD) bash scripts/test-windows.sh --package

# Long end-to-end runs (label "slow", left out of `make test`): ten thousand
# entries, a gigabyte on each output stream.
.PHONY: test-slow
# Only the tests that send real signals to the program (make test runs them too).
.PHONY: test-interrupts
test-interrupts: test-build
	@cd $(BUILD) && ctest --output-on-failure --no-tests=error -L interrupts --timeout 600

test-slow: test-build
	@cd $(BUILD) && ctest --output-on-failure --no-tests=error -L slow --timeout 1800

# libFuzzer targets, built with clang in build-fuzz; each runs FUZZ_SECONDS.
.PHONY: fuzz
FUZZ_SECONDS ?= 180
fuzz:
	@bash scripts/install-deps.sh fuzz
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run.sh

# The layout of .clang-format applied to every tracked C++ file (make test
# checks it), and the checks of .clang-tidy (bug-finding and naming) over the
# host build's sources and tests; lint fails on any finding. It needs a tree
# configured file by file (build-lint: clang-tidy reads each source's own
# compile command, which a batched build does not have) with its tests and the
# generated header, not a build.
.PHONY: format lint
format:
	@bash scripts/install-deps.sh format
	@bash scripts/format.sh

lint: deps
	@bash scripts/install-deps.sh test lint
	@cmake -S . -B build-lint $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_UNITY=OFF > /dev/null
	@cmake --build build-lint --target build_info
	@bash scripts/lint.sh build-lint

# Whole-command benchmarks beside their peers, in a Release tree
# (build-bench); ends with a table of ratios.
bench:
	@bash scripts/install-deps.sh bench
	@bash bench/run_all.sh

# The benchmark and fuzz trees (build-bench, build-fuzz) configured and
# built, nothing run: shows that both still compile, quickly enough for CI.
.PHONY: lanes-build
lanes-build:
	@bash scripts/install-deps.sh bench-build fuzz
	@TARNWICK_WERROR=$(TARNWICK_WERROR) bash bench/run_all.sh --build-only
	@TARNWICK_WERROR=$(TARNWICK_WERROR) bash fuzz/run.sh --build-only
