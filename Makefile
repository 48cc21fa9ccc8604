# Kalvera — build, run and test. `make setup` installs what the build needs.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 2
FUZZ_TARGETS ?=
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Let ccache reuse objects across clones of the repository (CI builds in a fresh clone).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: setup build test test-unit test-asan test-fuzz format format-check run bench lint clean

setup:
	@bash tools/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALVERA_WERROR=$${CI:+ON} $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALVERA_SANITIZE=ON -DKALVERA_WERROR=$${CI:+ON} $(CMAKE_FLAGS)

test-asan: $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 600

# Every fuzz target (fuzz/README.md: libFuzzer, ASan + UBSan, one clang build of
# the libraries) runs about FUZZ_SECONDS + 1 s from its seed corpus; a crash, a
# sanitizer report or a broken invariant fails. FUZZ_TARGETS picks some
# (e.g. FUZZ_TARGETS="config_toml config_json"). Inputs that found new paths are
# kept in $(FUZZ_BUILD)/fuzz/work. Before a release: FUZZ_SECONDS=300 make test-fuzz.
test-fuzz:
	@if [ -f $(FUZZ_BUILD)/CMakeCache.txt ] && ! grep -qx 'CMAKE_HOME_DIRECTORY:INTERNAL=$(CURDIR)' $(FUZZ_BUILD)/CMakeCache.txt; then \
		echo "$(FUZZ_BUILD) belongs to another source folder: starting it anew"; rm -rf $(FUZZ_BUILD); fi
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVERA_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_TARGETS)

test: format-check test-unit test-asan test-fuzz

format:
	@git ls-files -co --exclude-standard '*.cpp' '*.hpp' '*.h' | xargs -r clang-format -i

format-check:
	@git ls-files -co --exclude-standard '*.cpp' '*.hpp' '*.h' | xargs -r clang-format --dry-run -Werror

run: build
	./$(BUILD)/app/kalvera

bench:
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVERA_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/kalvera_bench_*; do echo "== $$b"; $$b; done

lint: build
	@git diff --name-only HEAD -- '*.cpp' | xargs -r clang-tidy -p $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
