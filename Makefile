# Thin wrapper over the CMake presets.  `make run` and `make test` do
# everything on a fresh machine: install what is missing, configure, build, run.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 20

.PHONY: all deps build run test bench fuzz asan tsan tsan-threads debug clean

all: build

deps:
	@scripts/install-deps

build/release/build.ninja: | deps
	cmake --preset release

build: deps build/release/build.ninja
	cmake --build --preset release -j $(JOBS)

run: build
	./build/release/bin/zynpix demo

test: build
	ctest --preset release -j $(JOBS) --label-exclude bench
	ctest --preset release --label-regex bench

bench: build
	@for b in build/release/bin/bench_*; do echo "== $$b"; VIPS_CONCURRENCY=1 $$b; done

asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS) --label-exclude bench

tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS) --label-exclude bench

# The tests that share objects between threads, under ThreadSanitizer (CI):
# among them ImageFileIOThreadsTests, eight threads on the file functions
# from the first call of fresh processes.
tsan-threads: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target PixelAccessModelTests SystemFoundationTests ImageFileIOTests ImageFileIOThreadsTests PixelImageModelTests
	ctest --preset tsan -R 'PixelAccessModelTests|SystemFoundationTests|ImageFileIOTests|ImageFileIOThreadsTests'
	build/tsan/bin/PixelImageModelTests --gtest_filter='PixelBufferAllocationTest.*:StatCleaner*'

debug: deps
	cmake --preset debug
	cmake --build --preset debug -j $(JOBS)
	ctest --preset debug -j $(JOBS)

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	@for f in build/fuzz/bin/fuzz_*; do \
	  n=$$(basename $$f); mkdir -p build/fuzz/corpus/$$n; \
	  echo "== $$n ($(FUZZ_SECONDS) s)"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -max_len=65536 build/fuzz/corpus/$$n fuzz/corpus/$$n || exit 1; \
	done

clean:
	rm -rf build
