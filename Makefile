# The two commands a newcomer types: `make run` (Squid with the module on
# 127.0.0.1:3128 and an example site) and `make test`. Each installs what
# is missing first.
JOBS ?= $(shell nproc)
PRESET ?= default
BUILD_DIR := build
# Seconds each fuzz target runs under `make fuzz`.
FUZZ_SECONDS ?= 60
# Requests in each half of `make soak`, and its concurrent clients.
SOAK_REQUESTS ?= 20000
SOAK_CLIENTS ?= 16

.PHONY: deps configure build test run demo bench asan tsan fuzz coverage soak clean

deps:
	@./scripts/deps.sh

configure: deps
	@cmake --preset $(PRESET) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	@ctest --preset $(PRESET) -j $(JOBS)

run: build
	@python3 scripts/run.py --build $(BUILD_DIR)

demo: build
	@./$(BUILD_DIR)/xrsm-demo

bench: build
	@cmake --build --preset $(PRESET) --target benchmarks -j $(JOBS)
	@./scripts/run-benchmarks.sh $(BUILD_DIR)
	@python3 bench/squid/squid_bench.py --build $(BUILD_DIR)

asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ctest --preset asan -j $(JOBS)

tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS)
	@ctest --preset tsan -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS each (scripts/run-fuzz.sh tells more).
fuzz: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_TARGETS="$(FUZZ_TARGETS)" ./scripts/run-fuzz.sh build-fuzz

# The unit, host and end-to-end tests of an instrumented build (clang's
# source-based coverage); the report goes to build/coverage/.
coverage: deps
	@cmake --preset coverage >/dev/null
	@cmake --build --preset coverage -j $(JOBS)
	@JOBS=$(JOBS) ./scripts/run-coverage.sh build-coverage build/coverage

# Squid with the adapter under concurrent clients, then the same load with
# faults beside it (scripts/soak.py tells what is checked afterwards).
soak: build
	@python3 scripts/soak.py --build $(BUILD_DIR) --requests $(SOAK_REQUESTS) --clients $(SOAK_CLIENTS)

clean:
	@rm -rf build build-asan build-tsan build-fuzz build-coverage
