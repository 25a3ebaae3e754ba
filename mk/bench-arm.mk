# Speed on the board, as executed-instruction counts under qemu-arm (a TCG
# plugin of tools/arm, checked first on loops of known length).
ARM_BUILD ?= build-arm

.PHONY: test-arm-counter

# The counter's own test, with the armhf suites when this host can build it.
test-arm-counter:
	@status=0; $(SUITE) run arm-counter sh tools/arm/counter.sh test $(ARM_BUILD) || status=$$?; \
	if [ $$status -eq 77 ]; then echo "test-arm-counter: SKIPPED, the counter cannot be built here"; \
	elif [ $$status -ne 0 ]; then echo "test-arm-counter: FAILED"; exit 1; fi

test-arm-emu: test-arm-counter
TEST_SUITES += arm-counter
TEST_PACKAGES += $$(sh tools/arm/counter.sh packages)

.PHONY: bench-arm
# Not part of `make test`: the counted stages of one frame, both armhf builds.
bench-arm:
	@JOBS=$(JOBS) ARM_CMAKE_FLAGS='$(ARM_CMAKE_FLAGS)' sh tools/arm/bench-arm.sh $(ARM_BUILD)
