# Speed of the vision stage (not part of `make test`): the benchmarks built
# in ./build-bench as users get the program (the default build type, which
# the packages build too), run once each, the ratios printed at the end: the
# conversions first, every set beside OpenCV and libyuv restricted to it,
# then the circle search, the handler and the snapshot.
BENCH_BUILD ?= build-bench
BENCH_PACKAGES = libyuv-dev

.PHONY: bench
bench: deps
	@sh tools/ensure-packages.sh $(BENCH_PACKAGES)
	cmake -S . -B $(BENCH_BUILD) -UCMAKE_BUILD_TYPE -DCIRCLE_STEER_BENCH=ON -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target convert_bench vision_bench
	$(BENCH_BUILD)/bench/convert_bench
	$(BENCH_BUILD)/bench/vision_bench
