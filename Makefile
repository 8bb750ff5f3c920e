# The two commands a newcomer needs: `make demo` and `make test`. Each first
# installs the missing Debian packages of its groups in tools/debian-packages,
# and only those (NO_INSTALL=1 skips that).
BUILD      ?= build
TEST_BUILD ?= build-test
DEB_BUILD  ?= build-deb
DEMO_DIR   ?= demo
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)

MAKEFLAGS += --no-print-directory

.PHONY: all deps deps-build deps-test deps-bench deps-deb build demo test bench bench-night deb clean format

all: build

# deps-GROUP installs the packages of [build] and of that group; `make deps`
# those of every group.
deps:
	@NO_INSTALL='$(NO_INSTALL)' tools/install-deps
deps-build deps-test deps-bench deps-deb:
	@NO_INSTALL='$(NO_INSTALL)' tools/install-deps build $(@:deps-%=%)

build: deps-build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROLLDAY_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS)

# Prepares a throw-away game directory on the first call and moves its
# universe on by one day on every call.
demo: build
	@if [ ! -d $(DEMO_DIR) ]; then \
	  if [ -x $(BUILD)/gamedir ]; then $(BUILD)/gamedir new $(DEMO_DIR) --seed 1; \
	  else mkdir -p $(DEMO_DIR) && printf '1\r\n' > $(DEMO_DIR)/newsdate.dat \
	    && printf 'Grid\r\n42\r\n' > $(DEMO_DIR)/GRID.DAT \
	    && printf 'START\r\n' > $(DEMO_DIR)/COPILOT.DAT; fi; \
	fi
	cd $(DEMO_DIR) && ../$(BUILD)/rollday
	@echo "The next day: make demo (rm -rf $(DEMO_DIR) starts afresh)"

test: deps-test
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DROLLDAY_SANITIZE=ON -DROLLDAY_WERROR=ON
	cmake --build $(TEST_BUILD) -j $(JOBS)
	cd $(TEST_BUILD) && ctest --output-on-failure -j $(JOBS)

bench: deps-bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DROLLDAY_TESTS=OFF -DROLLDAY_BENCH=ON
	cmake --build build-bench -j $(JOBS)

# The heavy night against its write floor at 1x, 2x and 4x (ROUNDS=7);
# AGAINST=PATH runs another build of rollday beside it in every round.
bench-night: bench
	build-bench/heavy_night --rounds $(or $(ROUNDS),7) $(if $(AGAINST),--against $(AGAINST))

# The package's own build: Debian's hardening flags and the /usr/games layout.
# ARCH=arm64 cross-builds the arm64 package into build-deb-arm64/.
ifeq ($(ARCH),arm64)
DEB_BUILD := build-deb-arm64
DEB_CROSS := -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake
DEB_ENV   := DEB_HOST_ARCH=arm64
deb: deps-arm64
endif
deb: deps-deb
	$(DEB_ENV) cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROLLDAY_TESTS=OFF -DROLLDAY_PACKAGE=ON $(DEB_CROSS)
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(DEB_BUILD) build-bench $(ARM64_BUILD) $(WINDOWS_BUILD) build-deb-arm64

# Other platforms: cross builds from Debian, tested under emulation. The
# toolchains are dependency groups of their own, so `make test` never pulls
# them. test-arm64 and test-windows run the unit tests there, then compare
# one fixed night with the same night of the Linux build, byte for byte.
ARM64_BUILD   ?= build-arm64
WINDOWS_BUILD ?= build-windows
GTEST_SOURCE  ?= /usr/src/googletest
ARM64_SYSROOT ?= /usr/aarch64-linux-gnu
WINE          ?= $(firstword $(wildcard /usr/lib/wine/wine64 /usr/bin/wine64) wine64)
# Wine keeps its own C: drive beside the build, never in the home directory.
WINE_ENV      ?= WINEPREFIX=$(abspath $(WINDOWS_BUILD))/wineprefix WINEDEBUG=-all

.PHONY: deps-arm64 deps-windows arm64 windows test-arm64 test-windows

deps-arm64 deps-windows:
	@NO_INSTALL='$(NO_INSTALL)' tools/install-deps build $(@:deps-%=%)

arm64: deps-arm64
	cmake -S . -B $(ARM64_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROLLDAY_WERROR=ON -DROLLDAY_GTEST_SOURCE=$(GTEST_SOURCE)
	cmake --build $(ARM64_BUILD) -j $(JOBS)

# qemu-user ends the program on the SIGBUS of a page cut from a mapped file
# instead of calling its handler, as an arm64 kernel does (the two tests
# that cut pages under a mapping); and the nights
# under faketime preload the build machine's libfaketime, which an arm64
# program cannot load. Those two run on Linux only, as does the kill test
# (label kill), whose thousand runs of the programs take too long emulated.
ARM64_SKIP ?= RecordFile.ARecordOnAPageCutFromTheFileReadsAsMissing|RecordFile.TheJournalKeepsTheBytesTheFileHeldBeforeTheFirstWrite|ManyNights\.

test-arm64: arm64 build
	tests/platform/arm64-binfmt
	cd $(ARM64_BUILD) && QEMU_LD_PREFIX=$(ARM64_SYSROOT) \
	  ctest --output-on-failure -j $(JOBS) -E '$(ARM64_SKIP)' -LE kill

	tests/platform/same-night $(BUILD) $(ARM64_BUILD) '' qemu-aarch64-static -L $(ARM64_SYSROOT)

windows: deps-windows
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-windows.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DROLLDAY_WERROR=ON -DROLLDAY_GTEST_SOURCE=$(GTEST_SOURCE) \
	  -DROLLDAY_TOOLS=ON $(WINDOWS_FLAGS)
	$(WINE_ENV) cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# Under a loaded Wine a test program now and then fails to start at all
# (failed in 0.00 s, no output); such a test runs once more. A test that
# fails on its own merits fails both times.
test-windows: windows build
	cd $(WINDOWS_BUILD) && $(WINE_ENV) ctest --output-on-failure -j $(JOBS) --repeat until-pass:2
	$(WINE_ENV) tests/platform/same-night $(BUILD) $(WINDOWS_BUILD) .exe $(WINE)
