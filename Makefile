# Convenience wrapper over CMake. `make run` and `make test` set up everything they need.
BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= 2
# deps installs ninja, so every build folder is configured for it, also on a fresh machine
GENERATOR  := -G Ninja
FORMAT_SOURCES = find core platform ui tests bench fuzz \( -name '*.cpp' -o -name '*.h' \)

.PHONY: all deps configure build run test bench fuzz screenshot format format-check install package clean distclean

all: build

deps:
	@sh tools/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/quenlo

test: build format-check
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 300

bench: deps
	@sh tools/install-deps.sh xvfb  # the start-up benchmark also starts the program on an X server
	cmake -S . -B $(BUILD)-bench $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DQUENLO_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS) --target benchmarks
	cmake --build $(BUILD)-bench --target run-benchmarks

# libFuzzer on the readers, then a long run of random input on the real window
RANDOM_SEEDS  ?= 1,2,3,4,5,6,7,8,9,10
RANDOM_EVENTS ?= 3000
fuzz: build
	CXX=clang++ cmake -S . -B $(BUILD)-fuzz $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENLO_FUZZ=ON
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	cmake --build $(BUILD)-fuzz --target run-fuzz
	QT_QPA_PLATFORM=offscreen QUENLO_RANDOM_SEEDS=$(RANDOM_SEEDS) QUENLO_RANDOM_EVENTS=$(RANDOM_EVENTS) \
	  ./$(BUILD)/tests/main_window_tests --gtest_filter='RandomInput.*'

install: build
	cmake --install $(BUILD)

package: build
	cd $(BUILD) && cpack -G DEB

format: deps
	$(FORMAT_SOURCES) | xargs clang-format -i

# fails on any source file out of the project's style (.clang-format)
format-check: deps
	$(FORMAT_SOURCES) | xargs clang-format --dry-run -Werror

clean:
	-cmake --build $(BUILD) --target clean

distclean:
	rm -rf $(BUILD) $(BUILD)-bench $(BUILD)-fuzz

screenshot: build
	mkdir -p docs
	./$(BUILD)/ui/quenlo_screenshot docs/screenshot.png
	QT_SCALE_FACTOR=1.5 ./$(BUILD)/ui/quenlo_screenshot docs/screenshot-150.png
	QT_SCALE_FACTOR=2 ./$(BUILD)/ui/quenlo_screenshot docs/screenshot-200.png
