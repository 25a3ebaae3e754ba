# make demo: the real program on the virtual camera and the virtual drive
# controller, with a sample picture of a ball off to the left.
DEMO_DIR     = $(BUILD)/demo
DEMO_PICTURE = $(BUILD)/tools/rig/samples/ball-left.png

# The rig reads PNG pictures with libpng.
BUILD_PACKAGES += libpng-dev

demo: build
	@mkdir -p $(DEMO_DIR)
	@echo "circle-steer on a virtual camera showing $(abspath $(DEMO_PICTURE)):"
	@echo "a ball left in the picture, so the robot turns right, then stops."
	@echo
	@cd $(DEMO_DIR) && $(abspath $(BUILD))/tools/rig/circle-steer-rig --image $(abspath $(DEMO_PICTURE)) -- -o img1.jpg
	@echo
	@echo "The annotated snapshot (turned by 180 degrees) is $(abspath $(DEMO_DIR))/img1.jpg"
	@echo "Other pictures and faults: $(BUILD)/tools/rig/circle-steer-rig --help"
