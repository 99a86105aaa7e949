# make run: install what is missing, build, start the server.
# make test: the same set-up, then every test.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD := build
TEST_BUILD := build/test
# The data of make run (database and uploads): data/ at the project root, ignored by
# git and removed by no target here; a TARNWICK_DATA_DIR of the environment wins.
TARNWICK_DATA_DIR ?= $(CURDIR)/data

APT_PACKAGES := g++ cmake ninja-build pkg-config libboost-dev libsqlite3-dev libsqlitecpp-dev \
  nlohmann-json3-dev libre2-dev libcrypt-dev libssl-dev libpng-dev libjpeg62-turbo-dev libgif-dev \
  libwebp-dev libzip-dev libfmt-dev libicu-dev libgtest-dev nodejs npm
TEST_APT_PACKAGES := chromium fonts-noto-cjk fonts-noto-color-emoji fonts-symbola curl python3
BENCH_APT_PACKAGES := libmd4c-dev libmd4c-html0-dev wrk curl python3 sqlite3
FUZZ_APT_PACKAGES := clang libclang-rt-14-dev
FUZZ_BUILD := build/fuzz
FUZZ_SECONDS ?= 60

.PHONY: run test deps test-deps build test-build bench fuzz fuzz-build clean

run: deps build
	@if [ ! -e '$(TARNWICK_DATA_DIR)' ] && [ -f '$(BUILD)/data/app.sqlite' ] && [ '$(TARNWICK_DATA_DIR)' = '$(CURDIR)/data' ]; then \
	  mv '$(BUILD)/data' '$(TARNWICK_DATA_DIR)' && echo "make run: moved the data of earlier runs from $(BUILD)/data to data/"; \
	fi
	TARNWICK_DATA_DIR='$(TARNWICK_DATA_DIR)' ./$(BUILD)/tarnwick

test: deps test-deps test-build fuzz-build
	cd $(TEST_BUILD) && ctest --output-on-failure -j$(JOBS)
	bash tools/fuzz.sh check
	@if [ -d tests/browser ] && ls tests/browser/*.test.mjs >/dev/null 2>&1; then \
	  TARNWICK_BIN=$(CURDIR)/$(TEST_BUILD)/tarnwick node --test --test-concurrency=2 tests/browser/; \
	fi

deps:
	@bash tools/install-deps.sh $(APT_PACKAGES)

test-deps:
	@bash tools/install-deps.sh $(TEST_APT_PACKAGES)

build:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TESTS=OFF
	cmake --build $(BUILD) -j$(JOBS) --target tarnwick

test-build:
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON -DTARNWICK_TESTS=ON
	cmake --build $(TEST_BUILD) -j$(JOBS)

# The fuzz targets, built by clang with libFuzzer in a directory of their own.
fuzz-build: deps
	@bash tools/install-deps.sh $(FUZZ_APT_PACKAGES)
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TESTS=OFF -DTARNWICK_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j$(JOBS)

# Each target for FUZZ_SECONDS.
fuzz: fuzz-build
	bash tools/fuzz.sh $(FUZZ_SECONDS)

bench: deps
	@bash tools/install-deps.sh $(BENCH_APT_PACKAGES)
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_TESTS=OFF -DTARNWICK_BENCH=ON
	cmake --build build/bench -j$(JOBS)

clean:
	rm -rf $(BUILD)
