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

# Every package that the suites of make test install on this host: the files
# in mk/ add theirs (a script's list as $$(...), run when it is needed).
TEST_PACKAGES = $(BUILD_PACKAGES)

.PHONY: all deps build check asan-build test-asan test test-heavy test-packages test-summary demo clean

all: build

# Every package of the build at once, so that a user without root gets one
# line to run; the files in mk/ add theirs to BUILD_PACKAGES. An install or a
# build that fails is a row of the table (a step's, tools/test-summary.sh).
deps:
	@$(SUITE) step deps sh tools/ensure-packages.sh $(BUILD_PACKAGES)

build: deps
	@$(SUITE) step build cmake -S . -B $(BUILD) -DCIRCLE_STEER_TESTS=ON $(CMAKE_FLAGS)
	@$(SUITE) step build cmake --build $(BUILD) -j$(JOBS)

# The quick loop: one build, every CTest suite.
check: build
	$(SUITE) run unit ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# The same suites once more under AddressSanitizer and UBSan. Under qemu-user
# (an emulated board) the sanitizers cannot run: no build, and the suite is
# skipped with the reason the probe found (tools/board/sanitizer-limit.sh).
SANITIZER_LIMIT = $(ASAN_BUILD)/sanitizer-limit
asan-build: deps
	@mkdir -p $(ASAN_BUILD); rm -f $(SANITIZER_LIMIT); \
	if reason=$$(sh tools/board/sanitizer-limit.sh); then \
	    echo "$$reason" >$(SANITIZER_LIMIT); echo "asan-build: SKIPPED, $$reason"; \
	else $(SUITE) step asan-build cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCIRCLE_STEER_SANITIZE=ON $(CMAKE_FLAGS) && \
	    $(SUITE) step asan-build cmake --build $(ASAN_BUILD) -j$(JOBS); fi

test-asan: asan-build
	@if [ -f $(SANITIZER_LIMIT) ]; then $(SUITE) skip sanitizer "$$(cat $(SANITIZER_LIMIT))"; \
	else $(SUITE) run sanitizer ctest --test-dir $(ASAN_BUILD) --output-on-failure -j$(JOBS); fi

# Everything: the quick suites, the sanitizer build and the heavier suites
# that the files in mk/ add to test-heavy, side by side wherever one does
# not need another's results or build tree (TEST_ALL=1 adds those orders);
# a suite that fails stops only what waits for it. Each target's output
# shows when it ends; the targets of TEST_BACKGROUND, long and mostly
# waiting, keep theirs in TEST_SUMMARY/TARGET.out. At the end the table of
# every suite, also when one failed (the status is then a failure's).
TEST_BACKGROUND =
# Half as many targets at a time as there are processors (2 to 8): each
# builds and tests with JOBS of its own, and the timed cases (the pause of a
# turn, a guest's signal) need the machine not overrun many times over.
TEST_LANES ?= $(shell n=$$(( $$(nproc) / 2 )); [ $$n -ge 2 ] || n=2; [ $$n -le 8 ] || n=8; echo $$n)
test:
	@$(SUITE) clear
	@[ "$$(id -u)" -eq 0 ] || $(MAKE) --no-print-directory test-packages || \
	    { $(SUITE) table --status 1 $(TEST_SUITES); exit 1; }
	@echo "make test: the suites run side by side, each one's output is in $(TEST_SUMMARY)/SUITE.log"
	@status=0; $(MAKE) --no-print-directory -k -j$(TEST_LANES) -Otarget TEST_ALL=1 \
	    check test-asan test-heavy $(TEST_BACKGROUND:%=background-%) || status=$$?; \
	$(SUITE) table --status $$status $(TEST_SUITES); exit $$status

background-%:
	@echo "make test: $* runs beside the other suites, its output in $(TEST_SUMMARY)/$*.out"
	@$(MAKE) --no-print-directory $* >$(TEST_SUMMARY)/$*.out 2>&1 </dev/null || \
	    { echo "make test: $* FAILED, see $(TEST_SUMMARY)/$*.out"; exit 1; }

test-heavy:

# All of them at once: make test asks for them so where it cannot install
# them itself, in one line; as root it installs them as it goes.
test-packages:
	@$(SUITE) step packages sh tools/ensure-packages.sh $(TEST_PACKAGES)

# The table of the rows recorded so far.
test-summary:
	@$(SUITE) table $(TEST_SUITES)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# Areas add their own targets (demo, bench, test-vm, arm, ...) here.
-include mk/*.mk

