# Set-up on a fresh machine: `make play` starts a local game, `make test` runs every test.
JOBS ?= $(shell nproc)
BUILD := build
ASAN_BUILD := build-asan
DOOR_DIR := $(BUILD)/door

.PHONY: all build asan play test test-fast bench fuzz clean format

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKVL_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# A ready door folder under build/, then a local game on this terminal.
play: build
	cmake --install $(BUILD) --prefix $(DOOR_DIR) >/dev/null
	cd $(DOOR_DIR) && ./kvl LOCAL

# Every test, on the normal build and under AddressSanitizer and UndefinedBehaviorSanitizer.
test: build asan
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS)

test-fast: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	bash bench/run.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
