# Entry points for people and CI. `make test` is what CI runs on a fresh machine.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 30

.PHONY: deps build test test-gcc test-sanitizers tsan clean

deps:
	sudo=""; [ "$$(id -u)" -eq 0 ] || sudo=sudo; $$sudo bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# Everything: the g++ build with every test, then the engine under clang with
# AddressSanitizer + UndefinedBehaviorSanitizer and a bounded fuzz run.
test: deps test-gcc test-sanitizers

test-gcc: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

# With NDEBUG: Beast 1.81 asserts (in debug builds only) that a final chunk's trailer
# arrives in one piece, which a client sending byte by byte legitimately breaks.
test-sanitizers: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DORVAN_ENGINE_ONLY=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DORVAN_SANITIZE=ON -DORVAN_FUZZ=ON \
	  -DORVAN_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/proxyengine/tests/lsan.supp \
	  ctest --output-on-failure -j $(JOBS) --timeout 900

# Not part of CI: the engine's tests under ThreadSanitizer.
tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVAN_ENGINE_ONLY=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -L engine

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-tsan
