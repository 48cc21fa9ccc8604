# Kalvera — build, run and test. `make setup` installs what the build needs.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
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

.PHONY: setup build test test-unit test-ui lint-ui test-asan test-tsan test-fuzz format format-check run bench lint lint-asan clean

setup:
	@bash tools/setup.sh

# The benchmarks are compiled (not run) with everything else, so they cannot rot;
# `make bench` builds and runs them optimised in their own folder.
$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALVERA_BENCH=ON -DKALVERA_WERROR=$${CI:+ON} $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test-unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The sanitizer builds keep line tables only (-g1): enough for every report's
# stack, and much quicker to compile and link than full debug information.
SANITIZER_DEBUG_INFO := -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The sanitizer builds run each test program as TEST_SHARDS CTest tests rather
# than one process a case, and compile the files of each library, of the
# application and of each test program in batches (KALVERA_BATCH_BUILD);
# cmake/KalveraLibrary.cmake says why. Pick a case there with the program's
# --gtest_filter.
TEST_SHARDS ?= 8

# The ASan + UBSan build compiles the benchmarks too, so that `make test` keeps
# them from rotting (most of them linked into one program there).
$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALVERA_SANITIZE=ON -DKALVERA_BENCH=ON -DKALVERA_BENCH_ONE_PROGRAM=ON \
		-DKALVERA_TEST_SHARDS=$(TEST_SHARDS) -DKALVERA_BATCH_BUILD=ON $(SANITIZER_DEBUG_INFO) -DKALVERA_WERROR=$${CI:+ON} $(CMAKE_FLAGS)

test-asan: $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) --timeout 600

# ThreadSanitizer cannot share a build with ASan: its own folder, with the test
# files that start threads (the libraries' TSAN_SKIP lists name the others).
# Reports inside third-party libraries that are known and explained are listed
# in tools/tsan.supp; our own code is never suppressed.
$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALVERA_TSAN=ON \
		-DKALVERA_TEST_SHARDS=$(TEST_SHARDS) -DKALVERA_BATCH_BUILD=ON $(SANITIZER_DEBUG_INFO) -DKALVERA_WERROR=$${CI:+ON} $(CMAKE_FLAGS)

test-tsan: $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tools/tsan.supp" \
		ctest --output-on-failure -j $(JOBS) --timeout 600

# Every fuzz target (fuzz/README.md: libFuzzer, ASan + UBSan, one clang build of
# the libraries) runs about FUZZ_SECONDS + 1 s from its seed corpus; a crash, a
# sanitizer report or a broken invariant fails. FUZZ_TARGETS picks some
# (e.g. FUZZ_TARGETS="config_toml config_json"). Inputs that found new paths are
# kept in $(FUZZ_BUILD)/fuzz/work. Before a release: FUZZ_SECONDS=300 make test-fuzz.
test-fuzz:
	@if [ -f $(FUZZ_BUILD)/CMakeCache.txt ] && ! grep -qx 'CMAKE_HOME_DIRECTORY:INTERNAL=$(CURDIR)' $(FUZZ_BUILD)/CMakeCache.txt; then \
		echo "$(FUZZ_BUILD) belongs to another source folder: starting it anew"; rm -rf $(FUZZ_BUILD); fi
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVERA_FUZZ=ON -DKALVERA_BATCH_BUILD=ON $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_TARGETS)

# The page: Vitest for its logic, then headless Chromium (screenshots in
# $(UI_BUILD)/e2e): the shell against a stand-in backend, then every view against
# the real program (`kalvera --serve` on fixture buses with temporary databases),
# by default the ASan + UBSan build's, so the page's tests check the program's
# memory too.
UI_BUILD ?= $(ASAN_BUILD)
# Test files run in this many processes side by side, each with its own program.
E2E_JOBS ?= 2
test-ui: $(UI_BUILD)/build.ninja
	cmake --build $(UI_BUILD) -j $(JOBS) --target kalvera
	cd ui && npm test --silent
	cd ui && npm run --silent sizes -- $(abspath $(UI_BUILD))/app/ui-dist
	cd ui && npm run --silent e2e -- --dist $(abspath $(UI_BUILD))/app/ui-dist --out $(abspath $(UI_BUILD))/e2e/stand-in
	cd ui && $(SANITIZER_ENV) npm run --silent e2e -- --server "$(abspath $(UI_BUILD))/app/kalvera --serve" \
		--jobs $(E2E_JOBS) --out $(abspath $(UI_BUILD))/e2e

# The page's house rules (ui/ARCHITECTURE.md): ESLint with the layer and hook rules,
# Prettier's check, and the end-to-end tests type-checked through their JSDoc.
lint-ui:
	cd ui && npm run --silent lint
	cd ui && npm run --silent format:check
	cd ui && npm run --silent typecheck:e2e

# `make test` and `make run` first run the set-up step (cheap when everything
# is present), so a fresh machine needs no separate `make setup`. The ASan +
# UBSan build carries the whole suite (every C++ test, the page's tests against
# its program, the benchmarks compiled); ThreadSanitizer runs the tests that
# start threads; the fuzz build compiles only what its targets link. Each step
# prints its wall time (tools/ci-time.sh reads those lines).
TEST_STEPS ?= format-check test-asan lint-asan test-ui lint-ui test-tsan test-fuzz
test: setup
	@for step in $(TEST_STEPS); do \
	  start=$$(date +%s); \
	  if ! $(MAKE) --no-print-directory $$step; then \
	    echo "make test: $$step failed after $$(( $$(date +%s) - start )) s"; exit 1; fi; \
	  echo "make test: $$step took $$(( $$(date +%s) - start )) s"; \
	done

format:
	@git ls-files -co --exclude-standard '*.cpp' '*.hpp' '*.h' | xargs -r clang-format -i
	@cd ui && npm run --silent format

format-check:
	@git ls-files -co --exclude-standard '*.cpp' '*.hpp' '*.h' | xargs -r clang-format --dry-run -Werror

# Builds only the program (not the tests and benchmarks) before starting it.
run: setup
	@$(MAKE) --no-print-directory $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target kalvera
	./$(BUILD)/app/kalvera $(ARGS)

# `make bench` builds only what it runs (the target `benchmarks`: no test
# program), runs every benchmark, checks the Google Benchmark programs' results
# against bench/goals.txt, and ends with status 1 when any bench failed or
# missed a goal (after all have run). Like `make run` and `make test` it first
# runs the set-up step: the program it measures embeds the web front end.
bench: setup
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVERA_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target benchmarks
	@failed=; rm -rf $(BENCH_BUILD)/bench-results; mkdir -p $(BENCH_BUILD)/bench-results; \
	for b in $(BENCH_BUILD)/bench/kalvera_bench_*; do echo "== $$b"; \
	  $$b --benchmark_out=$(BENCH_BUILD)/bench-results/$$(basename $$b).json --benchmark_out_format=json || failed+=" $$(basename $$b)"; done; \
	echo "== the benchmarks' goals (bench/goals.txt)"; \
	python3 bench/tools/check_goals.py bench/goals.txt $(BENCH_BUILD)/bench-results/*.json || failed+=" goals"; \
	echo "== the program in its window"; \
	bash bench/desktop_start.sh $(BENCH_BUILD) || failed+=" desktop_start"; \
	echo "== disk benchmark accuracy"; \
	bash bench/disk_vs_fio.sh $(BENCH_BUILD)/bench/kalvera_disk_probe $(BENCH_BUILD)/disk-bench || failed+=" disk_vs_fio"; \
	if [ -n "$$failed" ]; then echo "make bench: missed or failed:$$failed"; exit 1; fi

# clang-tidy over the whole tree with the checks of .clang-tidy (tools/lint.sh);
# LINT_FILES picks some files instead.
lint: build
	@bash tools/lint.sh $(BUILD) $(LINT_FILES)

# The same checks as a step of `make test`, over the program's own sources
# (libs/*/src, app/src): the compile database of the ASan build (no build of its
# own), JOBS batches at a time, each as the build compiles it (tools/lint.sh
# says how the two checks that see only the file they are given still see each
# file); any finding fails. The test and benchmark files
# are checked by `make lint`: even checked a batch at a time, the test files
# would add about a quarter to this step (GoogleTest's declarations dominate).
LINT_PRODUCT = $(shell git ls-files 'libs/*/src/*.cpp' 'app/src/*.cpp')
lint-asan: $(ASAN_BUILD)/build.ninja
	@JOBS=$(JOBS) bash tools/lint.sh $(ASAN_BUILD) $(LINT_PRODUCT)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
