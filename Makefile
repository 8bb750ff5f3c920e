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

# The heavy night against its write floor at 1x, 2x and 4x (ROUNDS=7).
bench-night: bench
	build-bench/heavy_night --rounds $(or $(ROUNDS),7)

# The package's own build: Debian's hardening flags and the /usr/games layout.
deb: deps-deb
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DROLLDAY_TESTS=OFF -DROLLDAY_PACKAGE=ON
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(DEB_BUILD) build-bench
