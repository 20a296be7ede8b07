# The two everyday commands: `make run` starts the simulator, `make test` builds and runs
# the whole test suite. Both install missing Debian packages first (see scripts/).
PRESET ?= default
JOBS ?= $(shell nproc)
WERROR ?= 0
CMAKE_FLAGS := $(if $(filter 1,$(WERROR)),-DZRK_WERROR=ON,)

.PHONY: run test deps build build-asan build-tsan test-asan test-tsan bench clean

deps:
	@scripts/ensure-deps.sh

build: deps
	@cmake --preset $(PRESET) $(CMAKE_FLAGS) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	./build/$(PRESET)/zrksim $(ARGS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

build-asan:
	@$(MAKE) --no-print-directory build PRESET=asan

test-asan:
	@$(MAKE) --no-print-directory test PRESET=asan

build-tsan:
	@$(MAKE) --no-print-directory build PRESET=tsan

test-tsan:
	@$(MAKE) --no-print-directory test PRESET=tsan

bench: build
	./build/$(PRESET)/bench/zrk_bench

clean:
	rm -rf build
