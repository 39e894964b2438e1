# Convenience targets around CMake; see README.md.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
BENCH_DIR ?= build-bench
FUZZ_DIR ?= build-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
DEMO_STREAM ?= tests/data/demo_3-2lfe.ac3

.PHONY: all configure build demo test test-large test-long test-asan test-tsan bench fuzz clean

all: build

configure:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Builds only the program it runs.
demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target ombrel
	$(BUILD_DIR)/ombrel -o wav $(DEMO_STREAM) > demo.wav
	@echo "wrote demo.wav"

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=error -j $(JOBS) -LE 'large|long'

# The decodes past 4 GiB: several minutes and about 5 GB of temporary space.
test-large: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=error -L large

# The long cross-checks (1,750 random E-AC-3 streams and 300 random programmes against FFmpeg).
test-long: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure --no-tests=error -j $(JOBS) -L long

test-asan:
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DOMBREL_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --test-dir $(ASAN_DIR) --output-on-failure --no-tests=error -j $(JOBS) -LE long

# ThreadSanitizer build of the test runner. Only the tests of decoders in
# threads and of the shared tables run (TSAN_TESTS, a ctest -R pattern): the
# rest of the suite drives one decoder in one thread.
TSAN_TESTS ?= DecoderThreads|DecoderInterface|TransformTables
test-tsan:
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBREL_SANITIZE_THREADS=ON
	cmake --build $(TSAN_DIR) -j $(JOBS) --target ombrel_tests
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
		ctest --test-dir $(TSAN_DIR) --output-on-failure --no-tests=error -j $(JOBS) -R '$(TSAN_TESTS)'

bench:
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DOMBREL_BENCH=ON -DOMBREL_TESTS=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	$(BENCH_DIR)/bench/ombrel_bench

FUZZ_SECONDS ?= 300
FUZZ_CXX ?= $(shell command -v clang++ 2>/dev/null || command -v clang++-14 2>/dev/null || echo clang++)
fuzz:
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DOMBREL_FUZZ=ON -DOMBREL_TESTS=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	sh fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(BENCH_DIR) $(FUZZ_DIR) demo.wav

PREFIX ?= /usr/local
.PHONY: install
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)
