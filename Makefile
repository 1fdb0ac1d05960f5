# The one test command: packages, build, the whole suite, then the same
# suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
JOBS ?= $(shell nproc)
CTEST = ctest --output-on-failure -j $(JOBS) --timeout 900

.PHONY: all test packages build build-asan demo install clean

all: build

packages:
	@tools/ensure-packages.sh

build: packages
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build -j $(JOBS)

build-asan: packages
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMARNOX_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)

test: build build-asan
	cd build && $(CTEST)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(CTEST)

# A demo BBS directory (demo/, git-ignored) with a generated userfile, marno
# run on it in this terminal, and its first users before and after.
demo: build
	@MARNOX_BUILT=1 tools/demo.sh

clean:
	rm -rf build build-asan
