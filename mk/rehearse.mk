# make rehearse: the real program run again and again against a virtual
# robot that turns by its drive lines, until it holds the ball or runs out
# of runs. Other robots: make rehearse REHEARSE_ARGS="--rate 170 --bearing 20".
REHEARSE_DIR  = $(BUILD)/rehearsal
REHEARSE_ARGS ?=

.PHONY: rehearse

rehearse: build
	@echo "circle-steer, run after run, on a virtual robot that turns by its drive lines:"
	@$(abspath $(BUILD))/tools/rig/circle-steer-rehearse --out $(abspath $(REHEARSE_DIR)) $(REHEARSE_ARGS)
	@echo
	@echo "Each run's picture, snapshot and console: $(abspath $(REHEARSE_DIR))/run-NN/"
	@echo "How to read bearing.svg: doc/rehearsal.md; other robots: $(BUILD)/tools/rig/circle-steer-rehearse --help"
