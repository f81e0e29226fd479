# The two commands of the README. Both install what is missing first.
PRESET ?= default
BUILD_DIR := build/$(PRESET)
JOBS ?= $(shell nproc)

.PHONY: deps build test unit e2e check demo fuzz clean

deps:
	@scripts/install-deps.sh

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

unit: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

e2e: build
	QVX_BINARY=$(CURDIR)/$(BUILD_DIR)/quorvex /usr/bin/python3 -m pytest -q tests/e2e

# Structure checks that need no build: the include layers and their own tests.
check: deps
	scripts/check-layers
	scripts/check-format
	/usr/bin/python3 -m pytest -q tests/scripts

test: check unit e2e

# The fuzz targets (clang, libFuzzer), each run for SECONDS over its seeds.
SECONDS ?= 60
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build build/fuzz --target fuzzers -j $(JOBS)
	scripts/run-fuzzers build/fuzz $(SECONDS) $(FUZZ_TARGETS)

# A newcomer sees the run, not the build: one line per build stage.
demo:
	@scripts/demo-build.sh $(PRESET) $(JOBS)
	@QVX_BINARY=$(CURDIR)/$(BUILD_DIR)/quorvex /usr/bin/python3 scripts/demo.py

clean:
	rm -rf build
