# Two entry points: `make run` and `make test`. Everything else is a helper.
BUILD       ?= build
ASAN_BUILD  ?= build-asan
ARCHIVE     ?= examples/sample.cpio
RUN_DIR     ?= $(BUILD)/run-output
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)
WIN_BUILD   ?= build-windows
WIN_JOBS    ?= 4
FUZZ_BUILD  ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_FLAGS  ?= -max_len=131072 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
              -dict=tests/fuzz/cpio.dict
PREFIX      ?= /usr/local
CMAKE_ARGS  ?=

.PHONY: bench-recovery bench-recovery-smoke bench-recovery-builds
.PHONY: all build run test test-release test-asan windows test-windows test-fuzz fuzz fuzz-build binary install deb clean bench-translate bench-translate-smoke bench bench-smoke bench-probe

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Extracts $(ARCHIVE) into a fresh directory and shows the tool's own lines;
# builds the tool alone, so GoogleTest is not needed for it.
run: binary
	@archive=$$(realpath "$(ARCHIVE)") && rm -rf "$(RUN_DIR)" && mkdir -p "$(RUN_DIR)" && \
	  cd "$(RUN_DIR)" && echo "== extracting $$archive into $(RUN_DIR)" && \
	  "$(abspath $(BUILD))/pondrel" "$$archive"; status=$$?; \
	  echo "== exit status $$status; extracted tree:"; find . -mindepth 1 | sort; exit $$status

# Installs the test tools first when run as root, else names them and stops.
test:
	tests/packages.sh test
	$(MAKE) test-release test-asan test-fuzz

test-release:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DPONDREL_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPONDREL_SANITIZE=ON -DPONDREL_TESTS=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# Installing and packaging need the binary alone, not the tests.
binary:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target pondrel

# The binary and the manual page under $(PREFIX)/bin and $(PREFIX)/share/man.
install: binary
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package, written to $(BUILD); the sanitized build has none.
deb: binary
	cd $(BUILD) && cpack -G DEB

# The fuzzer needs clang; new inputs go to $(FUZZ_BUILD)/corpus, never to the
# committed seeds, and a finding is saved in $(FUZZ_BUILD)/artifacts.
fuzz-build:
	cmake -S tests/fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/artifacts
	$(FUZZ_BUILD)/extract_fuzzer $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SECONDS) \
	  -artifact_prefix=$(FUZZ_BUILD)/artifacts/ $(FUZZ_BUILD)/corpus tests/fuzz/corpus

test-fuzz:
	$(MAKE) fuzz FUZZ_SECONDS=60

# The Windows console build, cross-compiled with MinGW-w64 into $(WIN_BUILD)/pondrel.exe.
windows:
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DPONDREL_TESTS=OFF >/dev/null
	cmake --build $(WIN_BUILD) -j $(JOBS)

# The native suite, bar its POSIX-only tests, run against pondrel.exe under Wine.
test-windows:
	tests/packages.sh windows
	$(MAKE) windows
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DPONDREL_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	tests/windows/run_suite.sh $(BUILD) $(WIN_BUILD)/pondrel.exe $(WIN_JOBS)

# Cost of code-page translation: the same extractions with and without a
# table, data and build under build-bench-translate/. The smoke run takes
# seconds and checks the outputs; its timings mean nothing.
bench-translate:
	python3 bench/translate_bench.py $(BENCH_TRANSLATE_FLAGS)

bench-translate-smoke:
	python3 bench/translate_bench.py --smoke $(BENCH_TRANSLATE_FLAGS)

# Speed against GNU cpio, bsdtar and busybox on three workloads kept under
# build-bench/; BENCH_SMOKE=1 (bench-smoke) runs tiny ones in seconds.
BENCH_BUILD ?= build-bench
bench:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DPONDREL_TESTS=OFF >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target pondrel
	PONDREL=$(CURDIR)/$(BENCH_BUILD)/pondrel python3 bench/peers_bench.py

bench-smoke:
	$(MAKE) bench BENCH_SMOKE=1

# The kernel's own copy speeds on the large workload, no extractor involved.
bench-probe:
	python3 bench/copy_probe.py

# Files recovered from damaged archives against GNU cpio, bsdtar, busybox and
# the build before the recovery rules (PREV_REF, built from its own tree), all
# under build-bench-recovery/. The smoke run takes seconds.
RECOVERY_BENCH ?= build-bench-recovery
PREV_REF ?= $(shell git log --format=%H --diff-filter=A -- src/extract/recovery.cpp | tail -1)^
bench-recovery-builds:
	cmake -S . -B $(RECOVERY_BENCH)/build -DCMAKE_BUILD_TYPE=Release -DPONDREL_TESTS=OFF >/dev/null
	cmake --build $(RECOVERY_BENCH)/build -j $(JOBS) --target pondrel
	rm -rf $(RECOVERY_BENCH)/prev-src && mkdir -p $(RECOVERY_BENCH)/prev-src
	git archive "$(PREV_REF)" | tar -x -C $(RECOVERY_BENCH)/prev-src
	cmake -S $(RECOVERY_BENCH)/prev-src -B $(RECOVERY_BENCH)/prev -DCMAKE_BUILD_TYPE=Release -DPONDREL_TESTS=OFF >/dev/null
	cmake --build $(RECOVERY_BENCH)/prev -j $(JOBS) --target pondrel

bench-recovery: bench-recovery-builds
	python3 bench/recovery_bench.py $(BENCH_RECOVERY_FLAGS)

bench-recovery-smoke: bench-recovery-builds
	python3 bench/recovery_bench.py --smoke $(BENCH_RECOVERY_FLAGS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(WIN_BUILD) $(FUZZ_BUILD)
