# Kalvera — build, run and test. `make setup` installs what the build needs.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 2
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Let ccache reuse objects across clones of the repository (CI builds in a fresh clone).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_SLOPPINESS := pch_defines,time_macros,include_file_mtime,include_file_ctime

.PHONY: setup build test test-unit test-ui test-asan test-tsan test-fuzz format format-check run bench lint clean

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

# ThreadSanitizer cannot share a build with ASan: its own folder. Reports inside
# third-party libraries that are known and explained are listed in tools/tsan.supp;
# our own code is never suppressed.
$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKALVERA_TSAN=ON -DKALVERA_WERROR=$${CI:+ON} $(CMAKE_FLAGS)

test-tsan: $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tools/tsan.supp" \
		ctest --output-on-failure -j $(JOBS) --timeout 600

# Each descriptor parser's fuzz target (libFuzzer, ASan + UBSan, built with clang)
# runs about FUZZ_SECONDS + 1 s from its seed corpus; a crash, a sanitizer report or a broken
# invariant fails. Inputs that found new paths are kept in $(FUZZ_BUILD)/work.
test-fuzz:
	CC=clang CXX=clang++ cmake -S libs/descriptors/fuzz -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@set -e; mkdir -p $(FUZZ_BUILD)/artifacts; \
	for bin in $(FUZZ_BUILD)/bin/fuzz_*; do \
		t=$${bin##*/fuzz_}; log=$(FUZZ_BUILD)/$$t.log; mkdir -p $(FUZZ_BUILD)/work/$$t; \
		if ! $$bin -max_total_time=$(FUZZ_SECONDS) -timeout=5 -rss_limit_mb=2048 -max_len=4096 \
			-artifact_prefix=$(FUZZ_BUILD)/artifacts/$$t- $(FUZZ_BUILD)/work/$$t $(FUZZ_BUILD)/seeds/$$t >$$log 2>&1; then \
			cat $$log; echo "fuzz_$$t: FAILED (input kept in $(FUZZ_BUILD)/artifacts)"; exit 1; \
		fi; \
		echo "fuzz_$$t: $$(grep -E '^Done' $$log)"; \
	done

# The page: Vitest for its logic, then the shell in headless Chromium (screenshots in $(BUILD)/e2e).
test-ui:
	cd ui && npm test --silent
	cd ui && npm run --silent e2e -- --out $(abspath $(BUILD))/e2e

# `make test` and `make run` first run the set-up step (cheap when everything
# is present), so a fresh machine needs no separate `make setup`.
test: setup
	@$(MAKE) --no-print-directory format-check test-unit test-ui test-asan test-tsan test-fuzz

format:
	@git ls-files -co --exclude-standard '*.cpp' '*.hpp' '*.h' | xargs -r clang-format -i

format-check:
	@git ls-files -co --exclude-standard '*.cpp' '*.hpp' '*.h' | xargs -r clang-format --dry-run -Werror

run: setup
	@$(MAKE) --no-print-directory build
	./$(BUILD)/app/kalvera $(ARGS)

bench:
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKALVERA_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in $(BENCH_BUILD)/bench/kalvera_bench_*; do echo "== $$b"; $$b; done
	@echo "== disk benchmark accuracy"
	@bash bench/disk_vs_fio.sh $(BENCH_BUILD)/bench/kalvera_disk_probe $(BENCH_BUILD)/disk-bench

lint: build
	@git diff --name-only HEAD -- '*.cpp' | xargs -r clang-tidy -p $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
