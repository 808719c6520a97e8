# Convenience wrapper over CMake. `make run` and `make test` set up everything they need.
BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= 2
# deps installs ninja, so every build folder is configured for it, also on a fresh machine
GENERATOR  := -G Ninja
FORMAT_SOURCES = find core platform ui tests bench fuzz \( -name '*.cpp' -o -name '*.h' \)

.PHONY: all deps run-deps package-deps format-deps configure build program run test dev dev-test bench fuzz screenshot format format-check install package clean distclean

all: build

# what building and running the program need
run-deps:
	@sh tools/install-deps.sh run

# that and what the tests, benchmarks and fuzzers need
deps:
	@sh tools/install-deps.sh test

# what building the Debian package needs besides the program's packages
package-deps:
	@sh tools/install-deps.sh package

format-deps:
	@sh tools/install-deps.sh format

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

configure: run-deps $(BUILD)/CMakeCache.txt

# A folder configured before the tests' packages were there (by `run`) is configured again once
# they are, to find them; a new one is configured here once.
$(BUILD)/tests-configured.stamp: | deps
	if [ -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD); \
	else cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE); fi
	touch $@

# the program alone, with its manual page and changelog (what it installs)
program: configure
	cmake --build $(BUILD) -j $(JOBS) --target quenlo quenlo_docs

run: program
	./$(BUILD)/quenlo

# everything: the program, the tests, the package
build: deps $(BUILD)/tests-configured.stamp
	cmake --build $(BUILD) -j $(JOBS)

# every test, then the format check; fails for either (tools/run-tests.sh)
test: build format-deps
	@sh tools/run-tests.sh $(BUILD) $(JOBS) '$(MAKE) --no-print-directory format-check'

# The developer build for the edit-build-run round: one folder, unoptimised, the tests under the
# same sanitizers as in `build`, and the program made of the same instrumented code; each target
# builds alone. `make dev` builds and starts the program,
# `make dev-test T=<test program> [F=<GoogleTest filter>]` builds that one test program and runs it.
DEV_BUILD ?= build-dev
T ?= core_tests
F ?= *

$(DEV_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(DEV_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug

dev: $(DEV_BUILD)/CMakeCache.txt
	cmake --build $(DEV_BUILD) -j $(JOBS) --target quenlo
	./$(DEV_BUILD)/quenlo

# the window tests run offscreen, as under ctest
dev-test: $(DEV_BUILD)/CMakeCache.txt
	cmake --build $(DEV_BUILD) -j $(JOBS) --target $(T)
	program=$(DEV_BUILD)/tests/$(T); [ -x $$program ] || program=$(DEV_BUILD)/tests/core/$(T); \
	  QT_QPA_PLATFORM=offscreen $$program --gtest_filter='$(F)' --gtest_brief=1

bench: deps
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

# what the package holds, built with the program's packages alone
install: program
	cmake --install $(BUILD)

package: package-deps program
	cd $(BUILD) && cpack -G DEB

format: format-deps
	$(FORMAT_SOURCES) | xargs clang-format -i

# fails on any source file out of the project's style (.clang-format)
format-check: format-deps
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
