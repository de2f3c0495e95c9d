# Entry points; each installs what is missing first.
BUILD ?= build
GEN := -G Ninja

.PHONY: deps configure build demo test test-asan bench clean

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null

build: configure
	@cmake --build $(BUILD)

demo: build
	@cd examples && ../$(BUILD)/src/tarnwick -f tarnwick.yml demo

test: build
	@cd $(BUILD) && ctest --output-on-failure -j2 --timeout 300 -LE "slow|interrupts"

test-asan: deps
	@cmake -S . -B build-asan $(GEN) -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON > /dev/null
	@cmake --build build-asan
	@cd build-asan && ctest --output-on-failure -j2 --timeout 600 -LE "slow|interrupts"

clean:
	rm -rf $(BUILD) build-asan

# Windows: a static tarnwick.exe cross-built with mingw-w64, and its tests
# under Wine. Both install what is missing and build the libraries once.
.PHONY: windows test-windows
WINDOWS_BUILD ?= build-windows

windows:
	@WINDOWS_BUILD=$(WINDOWS_BUILD) bash scripts/test-windows.sh --build-only

test-windows:
	@WINDOWS_BUILD=$(WINDOWS_BUILD) bash scripts/test-windows.sh

# Packages of the host build: a .tar.gz and a .deb in $(BUILD). The Windows
# zip comes from the Windows build directory: see "Packages" in the README.
.PHONY: package
package: build
	@cd $(BUILD) && cpack

# Long end-to-end runs (label "slow", left out of `make test`): ten thousand
# entries, a gigabyte on each output stream.
.PHONY: test-slow
# Real signals against the program; timing-sensitive on a loaded machine.
.PHONY: test-interrupts
test-interrupts: build
	@cd $(BUILD) && ctest --output-on-failure -L interrupts --timeout 600

test-slow: build
	@cd $(BUILD) && ctest --output-on-failure -L slow --timeout 1800

# libFuzzer targets, built with clang in build-fuzz; each runs FUZZ_SECONDS.
.PHONY: fuzz
FUZZ_SECONDS ?= 180
fuzz: deps
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run.sh

# Whole-command benchmarks beside their peers, in a Release tree
# (build-bench); ends with a table of ratios.
bench: deps
	@bash bench/run_all.sh
