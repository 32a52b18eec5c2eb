# Entry point: `make demo` and `make test` do all the set-up they need.
BUILD    ?= build
WERROR   ?= OFF
JOBS     ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build test demo bench deps clean asan format

all: build

deps:
	@sh tools/ensure-deps.sh

# Configured on every build, so that WERROR and CMAKE_FLAGS given now take
# effect in a build directory made earlier with other values.
build: deps
	cmake -S . -B $(BUILD) -G Ninja -DKXP_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	@sh tools/demo.sh $(BUILD)/bin

bench: deps
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release 
	cmake --build $(BUILD)-bench -j $(JOBS)
	@sh bench/run.sh $(BUILD)-bench/bin

asan: deps
	cmake -S . -B $(BUILD)-asan -G Ninja -DKXP_SANITIZE=ON -DKXP_WERROR=$(WERROR)
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && ctest --output-on-failure -j $(JOBS)

format:
	clang-format -i $$(git ls-files '*.cc' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-bench
