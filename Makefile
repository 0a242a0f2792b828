# make run    - install what is missing, build, start the program
# make test   - install what is missing, check the layering, build, run every test
#               (plain, sanitizers, fuzz); CI runs this
# make check  - build and run the plain tests only (quick, for development)
# make asan   - the sanitizer tests; make fuzz - the fuzz targets (one tree, build-asan)
# make layers - the layering check alone (tools/check-layers)
# make screenshots - pictures of the windows on a 1024x700 screen, at the normal
#               and at twice the scale; fails when something in them is cut off
# make window-check - the program in a real X window (Xvfb with openbox, driven
#               by xdotool): frames, title-bar buttons, Ctrl+Q, stacking, places
# make sql-random - a long random search of the SQL engine against sqlite3

PACKAGES := cmake ninja-build g++ pkg-config clang-14 libclang-rt-14-dev \
            qt6-base-dev qt6-multimedia-dev libgl-dev fonts-dejavu-core \
            zlib1g-dev libbz2-dev libzip-dev libgtest-dev libbenchmark-dev libssl-dev \
            python3 openssl sqlite3 libsqlite3-dev zip unzip ccache lld
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
# Seconds per fuzz target in `make test` (a regression run over the seeds and a
# little beyond); search longer before landing a reader: make fuzz FUZZ_SECONDS=300
FUZZ_SECONDS ?= 10
SANITIZER_ENV := ASAN_OPTIONS=detect_leaks=1

.PHONY: deps configure configure-asan layers build asan-build run check test asan fuzz bench sql-random clean screenshots window-check

# Installs what is missing; waits while another install holds the package manager.
deps:
	@tools/apt-install $(PACKAGES)

# CTest runs a GoogleTest suite per process (see configure-asan); to see each
# test on its own in CTest, configure with -DVK_TEST_PER_SUITE=OFF.
configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_TEST_PER_SUITE=ON

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/vellumkeep

check: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# One clang tree for the libraries that need no Qt: AddressSanitizer and
# UndefinedBehaviorSanitizer throughout, libFuzzer's coverage in the libraries,
# so the sanitizer tests and the fuzz targets link the same objects. The
# libraries are optimised (-O1: quicker tests, more fuzzing per second); the
# test code is not (with the sanitizers, -O1 doubles its compile time, and the
# tests spend their time in the libraries). CTest runs a GoogleTest suite per
# process there: a sanitized process's start and leak check at exit cost more
# than most tests, so one process per test spent most of the run on them.
configure-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
	  -DVK_TEST_OPTIMIZE=-O0 -DVK_GUI=OFF -DVK_BENCH=OFF -DVK_FUZZ=ON -DVK_FUZZ_SECONDS=$(FUZZ_SECONDS) \
	  -DVK_TEST_PER_SUITE=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14

asan-build: configure-asan
	cmake --build $(ASAN_BUILD) -j $(JOBS)

asan: asan-build
	cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) -LE fuzz

fuzz: asan-build
	cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) -L fuzz

# Fails when a folder includes a header its library does not link. Reads both
# trees' lists of folders and links (only the sanitizer tree declares fuzz/).
layers: configure configure-asan
	tools/check-layers $(BUILD)/layers.txt $(ASAN_BUILD)/layers.txt

bench: build
	for b in $(BUILD)/bench/bench_*; do $$b; done

# A longer search of the random differential test of the SQL engine against
# sqlite3 (make test runs a few hundred of its queries):
#   make sql-random SQL_RANDOM_COUNT=20000 SQL_RANDOM_SEED=7
SQL_RANDOM_COUNT ?= 20000
SQL_RANDOM_SEED ?= 1
sql-random: configure
	cmake --build $(BUILD) -j $(JOBS) --target test_dbengine_sql
	SQL_RANDOM_COUNT=$(SQL_RANDOM_COUNT) SQL_RANDOM_SEED=$(SQL_RANDOM_SEED) \
	  $(BUILD)/test_dbengine_sql --gtest_filter='RandomDifferential.*'

# In this order, also under make -j: a layering fault fails before anything is
# compiled. The sanitizer tests and the fuzz targets run in one CTest run, the
# long fuzz runs first and the short tests beside them.
test: layers
	$(MAKE) --no-print-directory check
	$(MAKE) --no-print-directory asan-build
	cd $(ASAN_BUILD) && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)

# The offscreen platform given a 1024x700 screen (2048x1400 pixels at twice the
# scale, the same room in the windows' own units); the pictures go to
# $(BUILD)/screenshots/scale1 and scale2.
SHOTS := $(abspath $(BUILD))/screenshots
screenshots: configure
	cmake --build $(BUILD) -j $(JOBS) --target test_notebook test_organizer
	mkdir -p $(SHOTS)
	for s in 1 2; do \
	  printf '{"screens":[{"name":"shot","x":0,"y":0,"width":%d,"height":%d,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]}' \
	    $$((1024 * s)) $$((700 * s)) > $(SHOTS)/screen$$s.json; \
	  for t in test_notebook test_organizer; do \
	    QT_QPA_PLATFORM=offscreen:configfile=$(SHOTS)/screen$$s.json QT_SCALE_FACTOR=$$s VK_SCREENSHOTS=$(SHOTS)/scale$$s \
	      ./$(BUILD)/$$t --gtest_filter='*Screenshot*:*NothingIn*Cut*' || exit 1; \
	  done; \
	done
	@echo "pictures in $(SHOTS)/scale1 and $(SHOTS)/scale2"

window-check: configure
	cmake --build $(BUILD) -j $(JOBS) --target vellumkeep test_app_composition
	tools/window-check $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
