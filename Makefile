# The commands of the README and CONTRIBUTING.md. Each installs what is missing first.
PRESET ?= default
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

WINDOWS_DIR := build/windows

.PHONY: deps deps-program build install test unit e2e check demo fuzzers fuzz unused clean deps-windows windows windows-all test-windows

deps:
	@scripts/install-deps.sh

# What building the program alone needs: no test tool.
deps-program:
	@scripts/install-deps.sh program

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The program into PREFIX/bin (PREFIX="$HOME/.local" needs no root), through
# the build's install rules, without its debug information; DESTDIR stages it
# for a package. It is built alone, in a folder of its own (the `install`
# preset): no test program, so none of the test tools is installed or needed.
PREFIX ?= /usr/local
install: deps-program
	@cmake --preset install >/dev/null
	@cmake --build build/install -j $(JOBS) --target quorvex
	cmake --install build/install --prefix "$(PREFIX)" --strip

unit: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# Side by side, JOBS at a time (pytest-xdist): every test has its own folders,
# ports and fake service.
e2e: build
	QVX_BINARY=$(CURDIR)/$(BUILD_DIR)/quorvex /usr/bin/python3 -m pytest -q -n $(JOBS) tests/e2e

# Structure checks that need no build: the include layers, paths made from
# text only through support::Utf8Path, the format, and the scripts' own
# tests, JOBS of those at a time. The scripts' tests that drive the program
# (the README's examples) skip when it is not built: `make test` builds first.
check: deps
	scripts/check-layers
	scripts/check-paths
	scripts/check-format
	/usr/bin/python3 -m pytest -q -n $(JOBS) tests/scripts

test: build check unit e2e

# The fuzz targets (clang, libFuzzer), each run for SECONDS over its seeds,
# JOBS of them side by side; `fuzzers` builds them without running them.
SECONDS ?= 60
fuzzers: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build build/fuzz --target fuzzers -j $(JOBS)

fuzz: fuzzers
	JOBS=$(JOBS) scripts/run-fuzzers build/fuzz $(SECONDS) $(FUZZ_TARGETS)

# The functions of ours that the program never calls, as the linker lists
# them (inline ones included), each kept one with its reason, and those of
# src/ that nothing or only tests refer to, by a count of their names (a
# report; it fails only when the build does).
unused: deps
	@JOBS=$(JOBS) scripts/unused-functions

# A newcomer sees the run, not the build: one line per build stage.
demo:
	@scripts/demo-build.sh $(PRESET) $(JOBS)
	@QVX_BINARY=$(CURDIR)/$(BUILD_DIR)/quorvex /usr/bin/python3 scripts/demo.py

# Windows x86-64: quorvex.exe cross-compiled with mingw-w64 against libraries
# cross-built from Debian's source packages into a cache outside the checkout
# (scripts/mingw-libs.sh), so only the first build on a machine makes them.
deps-windows:
	@scripts/install-deps.sh windows

windows: deps-windows
	@prefix="$$(JOBS=$(JOBS) scripts/mingw-libs.sh)" && \
	  cmake --preset windows -DQVX_MINGW_PREFIX="$$prefix" >/dev/null
	@cmake --build $(WINDOWS_DIR) -j $(JOBS) --target quorvex

windows-all: windows
	@cmake --build $(WINDOWS_DIR) -j $(JOBS)

# The Windows unit tests and the end-to-end suite, under wine.
test-windows: windows-all
	JOBS=$(JOBS) scripts/test-windows.sh $(CURDIR)/$(WINDOWS_DIR)

clean:
	rm -rf build
