# Speed of the vision stage (not part of `make test`): a Release build of the
# benchmarks in ./build-bench, run once each, the ratios printed at the end:
# the conversions first, then the circle search, the handler and the snapshot.
BENCH_BUILD ?= build-bench

.PHONY: bench
bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DCIRCLE_STEER_BENCH=ON -DBUILD_TESTING=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j$(JOBS) --target convert_bench vision_bench
	$(BENCH_BUILD)/bench/convert_bench
	$(BENCH_BUILD)/bench/vision_bench
