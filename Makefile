# make run   - install what is missing, build, start the program
# make test  - install what is missing, build, run every test (plain, sanitizers, fuzz)
# make check - build and run the plain tests only (quick, for development)
# make layers - the layering check alone (tools/check-layers)

PACKAGES := cmake ninja-build g++ pkg-config clang-14 libclang-rt-14-dev \
            qt6-base-dev qt6-multimedia-dev libgl-dev fonts-dejavu-core \
            zlib1g-dev libbz2-dev libzip-dev libgtest-dev libbenchmark-dev libssl-dev \
            python3 openssl sqlite3 zip unzip ccache
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: deps configure layers build run check test asan fuzz bench clean

# Installs what is missing; waits while another install holds the package manager.
deps:
	@tools/apt-install $(PACKAGES)

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Fails when a folder includes a header its library does not link; runs
# before anything is compiled.
layers: configure
	tools/check-layers $(BUILD)/layers.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/vellumkeep

check: build
	cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The sanitizer build covers the libraries that do not need Qt.
asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVK_GUI=OFF -DVK_BENCH=OFF -DVK_SANITIZE=ON \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVK_GUI=OFF -DVK_BENCH=OFF -DVK_TESTS=OFF -DVK_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DVK_FUZZ_SECONDS=$${FUZZ_SECONDS:-20}
	cmake --build build-fuzz -j $(JOBS)
	cd build-fuzz && ctest --output-on-failure -j $(JOBS)

bench: build
	for b in $(BUILD)/bench/bench_*; do $$b; done

test: layers check asan fuzz

clean:
	rm -rf build build-asan build-fuzz
