# Entry point: `make demo` and `make test` do all the set-up they need.
BUILD    ?= build
WERROR   ?= OFF
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# The formatter's version is pinned: a newer one formats some lines
# otherwise and would fail the check on unchanged code.
CLANG_FORMAT ?= clang-format-14

.PHONY: all build test demo bench deps clean asan fuzz soak format format-check release install uninstall deb

all: build

deps:
	@sh scripts/ensure-deps.sh

# Configured on every build, so that WERROR and CMAKE_FLAGS given now take
# effect in a build directory made earlier with other values.
build: deps
	cmake -S . -B $(BUILD) -G Ninja -DKXP_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# Only what the demo runs is built first (`make test` builds everything).
demo: deps
	cmake -S . -B $(BUILD) -G Ninja -DKXP_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target demo-programs
	@sh scripts/demo.sh $(BUILD)/bin

bench: deps
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKXP_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	@sh bench/run.sh $(BUILD)-bench/bin

asan: deps
	cmake -S . -B $(BUILD)-asan -G Ninja -DKXP_SANITIZE=ON -DKXP_WERROR=$(WERROR)
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS)

# The long crash-safety run: SOAK_KILLS kills of each program (tests/crash_test.cc).
SOAK_KILLS ?= 250
soak: build
	KXP_SOAK_KILLS=$(SOAK_KILLS) $(BUILD)/tests/program_tests --gtest_filter='CrashSafety.*'

# libFuzzer over every harness of tests/fuzz (clang), FUZZ_RUNS executions
# each (or FUZZ_SECONDS seconds each); see tests/fuzz/run.sh.
FUZZ_RUNS ?= 100000
fuzz: deps
	@command -v clang++ >/dev/null || { echo "make fuzz needs clang (Debian: clang, with libFuzzer in libclang-rt-dev)" >&2; exit 1; }
	cmake -S . -B $(BUILD)-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DKXP_FUZZ=ON -DKXP_WERROR=$(WERROR)
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzzers
	FUZZ_RUNS=$(FUZZ_RUNS) sh tests/fuzz/run.sh $(BUILD)-fuzz/bin

# Installing and packaging use a Release build of their own, without the
# test-only fault seam (cmake/release.cmake; the install test checks a tree
# of the same configuration). DESTDIR is honoured as usual.
PREFIX   ?= /usr/local
RELEASE  ?= $(BUILD)-release
release: deps
	cmake -S . -B $(RELEASE) -G Ninja -C cmake/release.cmake \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(RELEASE) -j $(JOBS)

install: release
	sh scripts/install.sh install "$(RELEASE)" "$(PREFIX)" "$(DESTDIR)"

# Removes what the last `make install` into this PREFIX (and DESTDIR)
# wrote, by its own list (scripts/install.sh), never what `make deb` staged;
# then the package's own directories when left empty.
uninstall:
	@sh scripts/install.sh uninstall "$(RELEASE)" "$(PREFIX)" "$(DESTDIR)"

deb: PREFIX = /usr
deb: release
	cd $(RELEASE) && cpack -G DEB
	@ls $(RELEASE)/*.deb

format: deps
	$(CLANG_FORMAT) -i $$(git ls-files '*.cc' '*.h')

# The check CI makes: every C++ file as clang-format leaves it.
format-check: deps
	$(CLANG_FORMAT) --dry-run -Werror $$(git ls-files '*.cc' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-bench $(BUILD)-fuzz $(RELEASE)
