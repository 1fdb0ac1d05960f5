# The one test command: packages, build, the whole suite, then the same
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and the
# Release build of the package.
JOBS ?= $(shell nproc)
CTEST = ctest --output-on-failure -j $(JOBS) --timeout 900
# The test builds treat warnings as errors. The package's build shows them
# but does not fail on them, unless make test builds it (WERROR=ON).
WERROR ?= OFF

.PHONY: all test packages build build-asan build-release package demo install clean fuzz

all: build

packages:
	@tools/ensure-packages.sh

build: packages
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARNOX_WERROR=ON
	cmake --build build -j $(JOBS)

build-asan: packages
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMARNOX_SANITIZE=ON \
	  -DMARNOX_WERROR=ON
	cmake --build build-asan -j $(JOBS)

# The programs alone, as a packager builds them, with Debian's hardening
# flags.
build-release: packages
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DMARNOX_TESTS=OFF \
	  -DMARNOX_HARDENING=ON -DMARNOX_WERROR=$(WERROR)
	cmake --build build-release -j $(JOBS)

# The Debian package build-release/marnox_<version>_<arch>.deb.
package: build-release
	cd build-release && cpack -G DEB

test: WERROR = ON
test: build build-asan package
	cd build && $(CTEST)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(CTEST)

# The four programs alone in build-demo/, a demo board (demo/, git-ignored)
# with a generated userfile, marno run on it in this terminal, and the report
# of what the run changed.
demo:
	@tools/demo.sh

# libFuzzer runs of the fuzz targets, FUZZ_SECONDS each, side by side, in a
# clang build of their own with AddressSanitizer and UndefinedBehaviorSanitizer.
FUZZ_SECONDS ?= 60
fuzz:
	@tools/ensure-packages.sh clang libclang-rt-14-dev
	cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARNOX_SANITIZE=ON -DMARNOX_FUZZ=ON \
	  -DMARNOX_WERROR=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
	cmake --build build-fuzz -j $(JOBS) --target fuzz_keys fuzz_config fuzz_processor
	FUZZ_SECONDS=$(FUZZ_SECONDS) tests/fuzz/run.sh build-fuzz

clean:
	rm -rf build build-asan build-release build-demo
