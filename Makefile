# Entry points for people and CI. Each target installs what is missing first.
#   make demo   build, then serve the bundled example chip
#   make test   sanitizer build, unit + CLI tests (CTest), page logic in Node, browser end-to-end tests
#   make bench  release build with benchmarks, then print their figures
BUILD       ?= build
TEST_BUILD  ?= build-asan
BENCH_BUILD ?= build-bench
JOBS        ?= $(shell nproc)
DEMO_CHIP   ?= examples/library/SN65HVD230DR
DEMO_PORT   ?= 8871

.PHONY: all deps release demo test unit e2e fuzz bench clean

all: release

deps:
	@bash scripts/install-deps.sh

release: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DPINFORGE_TESTS=OFF >/dev/null
	cmake --build $(BUILD) -j$(JOBS) --target narvo-pinforge narvo-meshcast

demo: release
	@bash scripts/demo.sh $(BUILD)/narvo-pinforge $(DEMO_CHIP) $(DEMO_PORT)

unit: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPINFORGE_SANITIZE=ON >/dev/null
	cmake --build $(TEST_BUILD) -j$(JOBS)
	cd $(TEST_BUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j$(JOBS)

e2e: deps
	cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=Debug -DPINFORGE_SANITIZE=ON >/dev/null
	cmake --build $(TEST_BUILD) -j$(JOBS) --target narvo-pinforge narvo-meshcast
	PINFORGE_BIN=$(CURDIR)/$(TEST_BUILD)/narvo-pinforge WEB_DIST=$(CURDIR)/$(TEST_BUILD)/web-dist \
	  ASAN_OPTIONS=detect_leaks=0 node --test --test-concurrency=1 tests/web/ tests/e2e/

test: unit e2e

fuzz: deps
	bash scripts/fuzz.sh

bench:
	@bash scripts/install-deps.sh --bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DPINFORGE_TESTS=OFF -DPINFORGE_BENCH=ON >/dev/null
	cmake --build $(BENCH_BUILD) -j$(JOBS)
	@bash scripts/bench.sh $(BENCH_BUILD)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(BENCH_BUILD) build-fuzz
