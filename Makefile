# The two everyday commands: `make run` starts the simulator, `make test` builds and runs
# the whole test suite. Both install missing Debian packages first (see scripts/).
PRESET ?= default
JOBS ?= $(shell nproc)
WERROR ?= 0
CMAKE_FLAGS := $(if $(filter 1,$(WERROR)),-DZRK_WERROR=ON,)

.PHONY: run test deps build build-asan build-tsan test-asan test-tsan bench fleet fuzz clean

deps:
	@scripts/ensure-deps.sh

# The unit `make run` starts lives in the repository's folder, outside build/, so that
# `make clean` never deletes it (git ignores it). ARGS="--state FILE" chooses another, and so
# does a script (--script FILE) whose `#args:` line names one; other scripts run on this unit.
UNIT ?= ZRKSim1.bin
RUN_SCRIPT = $(shell printf '%s\n' $(ARGS) | sed -n '/^--script$$/{n;p;q;}')
SCRIPT_STATE = $(if $(RUN_SCRIPT),$(shell grep -l '^\#args:.*--state' '$(RUN_SCRIPT)' 2>/dev/null))
# That unit's state file follows its battery-backed memory (--persist); another one named in
# ARGS, or a script's run, does so only when ARGS asks.
UNIT_ARGS = $(if $(findstring --state,$(ARGS))$(SCRIPT_STATE),,--state $(UNIT) $(if $(RUN_SCRIPT),,--persist))

build: deps
	@cmake --preset $(PRESET) $(CMAKE_FLAGS) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS)

# Only the simulator: the test programs are built by `make test`.
run: deps
	@cmake --preset $(PRESET) $(CMAKE_FLAGS) >/dev/null
	@cmake --build --preset $(PRESET) -j $(JOBS) --target zrksim
	./build/$(PRESET)/zrksim $(UNIT_ARGS) $(ARGS)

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
	bench/window_cpu.sh ./build/$(PRESET)/zrksim
	bench/window_cpu.sh ./build/$(PRESET)/zrksim 20 peers

# One machine, many units: N headless units in real time, each polled over TCP by a Modbus
# master at 1 Hz for SECONDS (grow N stepwise on a shared machine: each unit takes about
# 0.25 % of a core and 2 MiB).
N ?= 100
SECONDS ?= 60
fleet: build
	bench/fleet.py ./build/$(PRESET)/zrksim $(N) $(SECONDS)

# A libFuzzer session of FUZZ_SECONDS per target on a scratch copy of its corpus.
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/ensure-deps.sh
	@scripts/ensure-deps.sh scripts/packages-fuzz.txt
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS)
	@for t in build/fuzz/tests/fuzz/fuzz_*; do \
	  n=$$(basename $$t); mkdir -p build/fuzz/corpus/$$n; \
	  cp -r tests/fuzz/corpus/$$n/. build/fuzz/corpus/$$n/ 2>/dev/null || true; \
	  echo "== $$n"; $$t -max_total_time=$(FUZZ_SECONDS) build/fuzz/corpus/$$n || exit 1; \
	done

clean:
	rm -rf build
