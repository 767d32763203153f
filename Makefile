# Two entry points: `make run` and `make test`. Everything else is a helper.
BUILD       ?= build
ASAN_BUILD  ?= build-asan
TSAN_BUILD  ?= build-tsan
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

# No "Entering directory" lines from nested makes, CMake's included.
MAKEFLAGS += --no-print-directory

# Configures build folder $(1) with options $(2) from sources $(3) (the
# project's own unless given), quietly; when it fails, CMake's own words show.
configure = @mkdir -p $(1) && cmake -S $(or $(3),.) -B $(1) $(2) >$(1)/configure.log 2>&1 || \
	{ cat $(1)/configure.log; echo "== configuring $(1) failed; its log is $(1)/configure.log"; exit 1; }

.PHONY: bench-recovery bench-recovery-smoke bench-recovery-builds bench-recovery-packed bench-salvage
.PHONY: test-first-run
.PHONY: all build run test test-release test-asan test-tsan windows test-windows test-fuzz fuzz fuzz-build binary install uninstall build-writable deb clean bench-translate bench-translate-smoke bench bench-smoke bench-probe

all: build

build:
	@tests/packages.sh build
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=Release)
	@cmake --build $(BUILD) -j $(JOBS)

# Extracts $(ARCHIVE) into a fresh directory and shows the tool's own lines;
# builds the tool alone, so GoogleTest is not needed for it.
run: binary
	@archive=$$(realpath "$(ARCHIVE)") && rm -rf "$(RUN_DIR)" && mkdir -p "$(RUN_DIR)" && \
	  cd "$(RUN_DIR)" && echo "== extracting $$archive into $(RUN_DIR)" && \
	  "$(abspath $(BUILD))/pondrel" "$$archive"; status=$$?; \
	  echo "== exit status $$status; extracted tree:"; find . -mindepth 1 | sort; exit $$status

# Installs the test tools first when run as root, else names them and stops.
test:
	@tests/packages.sh test
	@$(MAKE) test-release test-asan test-tsan test-fuzz

test-release:
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=Release -DPONDREL_TESTS=ON)
	@cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan:
	$(call configure,$(ASAN_BUILD),-DCMAKE_BUILD_TYPE=Debug -DPONDREL_SANITIZE=ON -DPONDREL_TESTS=ON)
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The tests start the tool as a child with its standard error gone, so every
# process, child or test, writes its ThreadSanitizer reports into
# $(TSAN_BUILD)/tsan-reports, and any report there fails the run, whatever
# the test made of the child's exit status (66 after a report).
TSAN_REPORTS = $(abspath $(TSAN_BUILD))/tsan-reports
TSAN_RUN_OPTIONS = halt_on_error=1 second_deadlock_stack=1 exitcode=66 log_path=$(TSAN_REPORTS)/report
test-tsan:
	$(call configure,$(TSAN_BUILD),-DCMAKE_BUILD_TYPE=Debug -DPONDREL_TSAN=ON -DPONDREL_TESTS=ON)
	@cmake --build $(TSAN_BUILD) -j $(JOBS)
	@rm -rf $(TSAN_REPORTS) && mkdir -p $(TSAN_REPORTS)
	TSAN_OPTIONS="$(TSAN_RUN_OPTIONS)" ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS); status=$$?; \
	  if [ -n "$$(ls -A $(TSAN_REPORTS))" ]; then cat $(TSAN_REPORTS)/*; \
	    echo "== ThreadSanitizer reports in $(TSAN_REPORTS): $$(ls $(TSAN_REPORTS) | wc -l)"; exit 1; fi; \
	  exit $$status

# Installing and packaging need the binary alone, not the tests; the build
# packages are checked first, installed when run as root.
binary:
	@tests/packages.sh build
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS))
	@cmake --build $(BUILD) -j $(JOBS) --target pondrel

# The binary and the manual page under $(PREFIX)/bin and $(PREFIX)/share/man.
# A build made by another user (root, by `make run` as root) cannot be
# written here: one line says what to do instead of the tools' own errors.
install: build-writable binary
	cmake --install $(BUILD) --prefix $(PREFIX)

# Removes every file the last `make install` put in place, as its manifest lists them.
uninstall: build-writable
	@test -f $(BUILD)/install_manifest.txt || { echo "== nothing to uninstall: $(BUILD)/install_manifest.txt is missing (make install writes it)"; exit 1; }
	@while IFS= read -r f || [ -n "$$f" ]; do rm -fv -- "$$f"; done < $(BUILD)/install_manifest.txt

build-writable:
	@if [ -e $(BUILD) ] && ! [ -w $(BUILD) ]; then \
	  echo "== $(BUILD) belongs to $$(stat -c %U $(BUILD)), not to you: run this as that user, or remove $(BUILD) (as $$(stat -c %U $(BUILD))) and run it again"; exit 1; fi

# The Debian package, written to $(BUILD); the sanitized build has none.
deb: binary
	cd $(BUILD) && cpack -G DEB

# The fuzzer needs clang; new inputs go to $(FUZZ_BUILD)/corpus, never to the
# committed seeds, and a finding is saved in $(FUZZ_BUILD)/artifacts.
fuzz-build:
	$(call configure,$(FUZZ_BUILD),-DCMAKE_CXX_COMPILER=clang++,tests/fuzz)
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/artifacts
	$(FUZZ_BUILD)/extract_fuzzer $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SECONDS) \
	  -artifact_prefix=$(FUZZ_BUILD)/artifacts/ $(FUZZ_BUILD)/corpus tests/fuzz/corpus

test-fuzz:
	$(MAKE) fuzz FUZZ_SECONDS=60

# The Windows console build, cross-compiled with MinGW-w64 into
# $(WIN_BUILD)/pondrel.exe. The decoders' libraries are cross-built first from
# Debian's sources into $(WIN_BUILD)/codecs, once: later runs reuse them.
windows:
	@tests/packages.sh windows
	@cmake/windows-codecs.sh $(WIN_BUILD)/codecs $(JOBS)
	$(call configure,$(WIN_BUILD),-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DPONDREL_TESTS=OFF -DPONDREL_WINDOWS_CODECS=$(abspath $(WIN_BUILD))/codecs/prefix)
	@cmake --build $(WIN_BUILD) -j $(JOBS)

# The native suite, bar its POSIX-only tests, run against pondrel.exe under Wine.
test-windows:
	@tests/packages.sh all
	@$(MAKE) windows
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=Release -DPONDREL_TESTS=ON)
	@cmake --build $(BUILD) -j $(JOBS)
	@tests/windows/run_suite.sh $(BUILD) $(WIN_BUILD)/pondrel.exe $(WIN_JOBS)

# Cost of code-page translation: the same extractions with and without a
# table, data and build under build-bench-translate/. The smoke run takes
# seconds and checks the outputs; its timings mean nothing.
bench-translate:
	python3 bench/translate_bench.py $(BENCH_TRANSLATE_FLAGS)

bench-translate-smoke:
	python3 bench/translate_bench.py --smoke $(BENCH_TRANSLATE_FLAGS)

# The quick start tried on a clean Debian root made by debootstrap under
# $(BUILD)/first-run (as root; skipped where no chroot can be made): slow, so
# neither make test nor CI runs it. WINDOWS=1 also tries make windows there.
test-first-run:
	@tests/install/first_run.sh . $(BUILD)/first-run $(JOBS)

# Speed against GNU cpio, bsdtar and busybox on three workloads kept under
# build-bench/; BENCH_SMOKE=1 (bench-smoke) runs tiny ones in seconds.
BENCH_BUILD ?= build-bench
bench:
	$(call configure,$(BENCH_BUILD),-DCMAKE_BUILD_TYPE=Release -DPONDREL_TESTS=OFF)
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target pondrel
	PONDREL=$(CURDIR)/$(BENCH_BUILD)/pondrel python3 bench/peers_bench.py

bench-smoke:
	$(MAKE) bench BENCH_SMOKE=1

# The kernel's own copy speeds on the large workload, no extractor involved.
bench-probe:
	python3 bench/copy_probe.py

# Files recovered from damaged archives against GNU cpio, bsdtar, busybox and
# the build before the recovery rules (PREV_REF, built from its own tree), all
# under build-bench-recovery/; then from damaged compressed images against
# bsdtar and the decompressor piped into GNU cpio (bench-recovery-packed runs
# those alone). The smoke run takes seconds.
RECOVERY_BENCH ?= build-bench-recovery
PREV_REF ?= $(shell git log --format=%H --diff-filter=A -- src/extract/recovery.cpp | tail -1)^
bench-recovery-builds:
	$(call configure,$(RECOVERY_BENCH)/build,-DCMAKE_BUILD_TYPE=Release -DPONDREL_TESTS=OFF)
	cmake --build $(RECOVERY_BENCH)/build -j $(JOBS) --target pondrel
	rm -rf $(RECOVERY_BENCH)/prev-src && mkdir -p $(RECOVERY_BENCH)/prev-src
	git archive "$(PREV_REF)" | tar -x -C $(RECOVERY_BENCH)/prev-src
	$(call configure,$(RECOVERY_BENCH)/prev,-DCMAKE_BUILD_TYPE=Release -DPONDREL_TESTS=OFF,$(RECOVERY_BENCH)/prev-src)
	cmake --build $(RECOVERY_BENCH)/prev -j $(JOBS) --target pondrel

bench-recovery: bench-recovery-builds
	python3 bench/recovery_bench.py $(BENCH_RECOVERY_FLAGS)

# 4 KiB blocks of the files' data that come out whole anywhere in the tree,
# pondrel with and without --salvage against GNU cpio and bsdtar, on the
# recovery benches' corpora (BENCH_SALVAGE_FLAGS=--smoke: seconds).
bench-salvage:
	$(call configure,$(RECOVERY_BENCH)/build,-DCMAKE_BUILD_TYPE=Release -DPONDREL_TESTS=OFF)
	cmake --build $(RECOVERY_BENCH)/build -j $(JOBS) --target pondrel
	python3 bench/salvage_bench.py $(BENCH_SALVAGE_FLAGS)

bench-recovery-packed:
	$(call configure,$(RECOVERY_BENCH)/build,-DCMAKE_BUILD_TYPE=Release -DPONDREL_TESTS=OFF)
	cmake --build $(RECOVERY_BENCH)/build -j $(JOBS) --target pondrel
	python3 bench/recovery_bench.py --only packed $(BENCH_RECOVERY_FLAGS)

bench-recovery-smoke: bench-recovery-builds
	python3 bench/recovery_bench.py --smoke $(BENCH_RECOVERY_FLAGS)

# Never past a mount point: a first-run root may still have the host's /dev.
clean:
	rm -rf --one-file-system $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(WIN_BUILD) $(FUZZ_BUILD)
