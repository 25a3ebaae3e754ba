# make demo: the real program on the virtual camera and the virtual drive
# controller, with a sample picture of a ball off to the left.
DEMO_DIR     = $(BUILD)/demo
DEMO_PICTURE = $(BUILD)/tools/rig/samples/ball-left.png

# The rig reads PNG pictures with libpng.
BUILD_PACKAGES += libpng-dev

# The demo builds what it runs, the program, the rig and its pictures: on a
# fresh tree without the test suites, their packages, or OpenCV's codecs.
DEMO_PACKAGES = $(filter-out libopencv-imgcodecs-dev libgtest-dev libgmock-dev libbenchmark-dev,$(BUILD_PACKAGES)) \
	libpng-dev
DEMO_TARGETS = circle-steer circle-steer-rig rig_sample_pictures

.PHONY: demo-build
demo-build:
	@sh tools/ensure-packages.sh $(DEMO_PACKAGES)
	@tests=OFF; ! grep -qs '^CIRCLE_STEER_TESTS:BOOL=ON' $(BUILD)/CMakeCache.txt || tests=ON; \
	    echo "cmake -S . -B $(BUILD) -DCIRCLE_STEER_TESTS=$$tests $(CMAKE_FLAGS)"; \
	    cmake -S . -B $(BUILD) -DCIRCLE_STEER_TESTS=$$tests $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS) --target $(DEMO_TARGETS)

demo: demo-build
	@mkdir -p $(DEMO_DIR)
	@echo "circle-steer on a virtual camera showing $(abspath $(DEMO_PICTURE)):"
	@echo "a ball left in the picture, so the robot turns right, then stops."
	@echo
	@cd $(DEMO_DIR) && $(abspath $(BUILD))/tools/rig/circle-steer-rig --image $(abspath $(DEMO_PICTURE)) -- -o img1.jpg
	@echo
	@echo "The annotated snapshot (turned by 180 degrees) is $(abspath $(DEMO_DIR))/img1.jpg"
	@echo "Other pictures and faults: $(BUILD)/tools/rig/circle-steer-rig --help"
