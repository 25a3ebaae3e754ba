# The README's commands. Each one installs what it needs first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=

# Every suite leaves one row of results in TEST_SUMMARY, also when it runs
# alone; make test prints them as one table at its end (tools/test-summary.sh).
# A new suite runs as `$(SUITE) run NAME COMMAND...` and adds NAME to
# TEST_SUITES, the rows of a full run, so that a run that stopped early shows
# it as not run. New CTest tests need nothing: they count in their build's row.
export TEST_SUMMARY ?= $(abspath $(BUILD))/test-summary
SUITE = sh tools/test-summary.sh
TEST_SUITES = unit sanitizer

BUILD_PACKAGES = build-essential cmake pkg-config \
	libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev \
	libjpeg-dev libgtest-dev libgmock-dev libbenchmark-dev

.PHONY: all deps build check test-asan test test-heavy test-summary demo clean

all: build

deps:
	@sh tools/ensure-packages.sh $(BUILD_PACKAGES)

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

# The quick loop: one build, every CTest suite.
check: build
	$(SUITE) run unit ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# The same suites once more under AddressSanitizer and UBSan.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCIRCLE_STEER_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	$(SUITE) run sanitizer ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS)

# Everything: the quick suites, the sanitizer build, then the heavier suites
# that the files in mk/ add to test-heavy; at the end the table of every
# suite, also when one failed (the status stays that of the failure).
# The targets of TEST_BACKGROUND, long and mostly waiting, run beside all
# that from the start, each with its output in TEST_SUMMARY/TARGET.out, and
# are waited for before the table.
TEST_BACKGROUND =
test:
	@$(SUITE) clear
	@status=0; pids=""; \
	for target in $(TEST_BACKGROUND); do \
	    echo "make test: $$target runs beside the other suites, its output in $(TEST_SUMMARY)/$$target.out"; \
	    $(MAKE) --no-print-directory $$target >$(TEST_SUMMARY)/$$target.out 2>&1 </dev/null & pids="$$pids $$!"; \
	done; \
	{ $(MAKE) check && $(MAKE) test-asan && $(MAKE) test-heavy; } || status=$$?; \
	[ -z "$$pids" ] || echo "make test: waiting for$(TEST_BACKGROUND:%= %)"; \
	for pid in $$pids; do wait $$pid || { [ $$status -ne 0 ] || status=1; }; done; \
	$(SUITE) table --status $$status $(TEST_SUITES); exit $$status

test-heavy:

# The table of the rows recorded so far.
test-summary:
	@$(SUITE) table $(TEST_SUITES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# Areas add their own targets (demo, bench, test-vm, arm, ...) here.
-include mk/*.mk

