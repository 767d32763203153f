# Two entry points: `make run` and `make test`. Everything else is a helper.
BUILD       ?= build
ASAN_BUILD  ?= build-asan
ARCHIVE     ?= examples/sample.cpio
RUN_DIR     ?= $(BUILD)/run-output
JOBS        ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build run test test-release test-asan clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

# Extracts $(ARCHIVE) into a fresh directory and shows the tool's own lines.
run: build
	@archive=$$(realpath "$(ARCHIVE)") && rm -rf "$(RUN_DIR)" && mkdir -p "$(RUN_DIR)" && \
	  cd "$(RUN_DIR)" && echo "== extracting $$archive into $(RUN_DIR)" && \
	  "$(CURDIR)/$(BUILD)/pondrel" "$$archive"; status=$$?; \
	  echo "== exit status $$status; extracted tree:"; find . -mindepth 1 | sort; exit $$status

test: test-release test-asan

test-release:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPONDREL_SANITIZE=ON >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
