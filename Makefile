# The README's commands. Each one installs what it needs first.
BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=

BUILD_PACKAGES = build-essential cmake pkg-config \
	libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev \
	libjpeg-dev libgtest-dev libgmock-dev libbenchmark-dev

.PHONY: all deps build check test-asan test test-heavy demo clean

all: build

deps:
	@sh tools/ensure-packages.sh $(BUILD_PACKAGES)

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

# The quick loop: one build, every CTest suite.
check: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The same suites once more under AddressSanitizer and UBSan.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCIRCLE_STEER_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(ASAN_BUILD) -j$(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j$(JOBS)

# Everything: the quick suites, the sanitizer build, then the heavier suites
# that the files in mk/ add to test-heavy.
test:
	$(MAKE) check
	$(MAKE) test-asan
	$(MAKE) test-heavy

test-heavy:

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# Areas add their own targets (demo, bench, test-vm, arm, ...) here.
-include mk/*.mk

