# Set-up on a fresh machine: `make play` starts a local game, `make test` runs every test.
JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan
FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_SMOKE_SECONDS ?= 20
# The door folder of make play and make serve: outside the build folders, so that no
# rebuild or make clean takes its scores.
PLAY_DIR := play
SERVE_LISTEN ?= 127.0.0.1:2323
SERVE_WEB ?= 127.0.0.1:8023
CONFIGURE := cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all build test-build asan play serve test test-fast bench fuzz fuzz-build fuzz-smoke clean format deb

all: build

# The web page's xterm.js, as web/package-lock.json pins it (once; npm's cache serves it again).
web/node_modules:
	-cd web && npm ci --no-audit --no-fund

# The programs, and the tests when GoogleTest is there (the configure says so once when not).
build: web/node_modules
	$(CONFIGURE) -DKVL_TESTS=AUTO
	cmake --build $(BUILD) -j $(JOBS)

test-build: web/node_modules
	$(CONFIGURE) -DKVL_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

asan: web/node_modules
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKVL_SANITIZE=ON -DKVL_TESTS=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# A ready door folder, then a local game on this terminal: only kvl is built.
play:
	$(CONFIGURE) -DKVL_TESTS=AUTO
	cmake --build $(BUILD) -j $(JOBS) --target kvl
	cmake --install $(BUILD) --prefix $(PLAY_DIR) --component door >/dev/null
	cd $(PLAY_DIR) && ./kvl LOCAL

# The same door folder on a telnet port, `telnet localhost 2323`, and in a browser at
# http://localhost:8023/; Ctrl-C stops it.
serve: build
	cmake --install $(BUILD) --prefix $(PLAY_DIR) >/dev/null
	cd $(PLAY_DIR) && ./kvlhost --listen $(SERVE_LISTEN) --web $(SERVE_WEB) --user "$$(id -un)"

# Every test, on the normal build and under AddressSanitizer and UndefinedBehaviorSanitizer.
# The one-minute stalls are make reliability's (label reliability).
test: test-build asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE reliability
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -LE reliability
	$(MAKE) fuzz-smoke

test-fast: test-build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE reliability

# The libFuzzer targets of tests/fuzz, built with clang in a folder of their own.
fuzz-build:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKVL_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target kvl_fuzzers

# Each seed corpus replayed and each target fuzzed for FUZZ_SMOKE_SECONDS; `make test` runs it.
fuzz-smoke: fuzz-build
	bash tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SMOKE_SECONDS) $(JOBS)

# Long runs: FUZZ_SECONDS per target (make fuzz FUZZ_SECONDS=3600).
fuzz: fuzz-build
	bash tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

# The Debian package, build/korvalo_<version>_<arch>.deb: programs, manual pages, template door folder.
deb: build
	cd $(BUILD) && cpack -G DEB

bench: build
	bash bench/run.sh

# The fault injection, the load of many nodes, the bad-input table, the end-to-end fault
# and security tests and the fuzz smoke; then docs/reliability.md from their figures,
# failures included.
RELIABILITY := $(abspath $(BUILD))/reliability
.PHONY: reliability
reliability: test-build
	rm -rf $(RELIABILITY) && mkdir -p $(RELIABILITY)
	-KVL_REPORT_DIR=$(RELIABILITY) $(BUILD)/scenario_tests --gtest_brief=1 \
	  --gtest_output=json:$(RELIABILITY)/scenario.json
	-cd $(BUILD) && KVL_FULL_SIZE=1 KVL_REPORT_DIR=$(RELIABILITY) ctest --output-on-failure \
	  -R '^e2e_(test_nodes|test_faults|test_security|flood_.*|test_attacks|test_host_attacks)$$' --output-junit $(RELIABILITY)/e2e.xml
	-$(MAKE) fuzz-smoke
	python3 tests/reliability_report.py --figures $(RELIABILITY) \
	  --fuzz $(FUZZ_BUILD)/fuzz-runs/summary.txt --out docs/reliability.md

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
