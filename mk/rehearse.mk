# make rehearse: the real program against a virtual robot that turns by its
# drive lines, on a camera that wakes as a USB camera does, two ways: run
# after run (one decision each), and one run with -n 0 that takes frames at
# the camera's rate; each until it holds the ball or runs out of decisions.
# Other robots: make rehearse REHEARSE_ARGS="--rate 170 --bearing 20".
REHEARSE_DIR  = $(BUILD)/rehearsal
REHEARSE_ARGS ?=

.PHONY: rehearse

rehearse: build
	@echo "circle-steer on a virtual robot that turns by its drive lines, run after run and as one run with -n 0:"
	@$(abspath $(BUILD))/tools/rig/circle-steer-rehearse --out $(abspath $(REHEARSE_DIR)) $(REHEARSE_ARGS)
	@echo
	@echo "Each run's picture, snapshot and console: $(abspath $(REHEARSE_DIR))/run-NN/ and frames/"
	@echo "How to read bearing.svg: doc/rehearsal.md; other robots: $(BUILD)/tools/rig/circle-steer-rehearse --help"
