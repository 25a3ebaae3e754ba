# The real target: armhf builds, their suites under qemu-arm, and the
# real-driver suite in an ARM guest. Everything lives under $(ARM_BUILD):
# the sysroot and its downloads, one CMake build per variant.
ARM_BUILD ?= build-arm
ARM_CMAKE_FLAGS ?=
ARM_RUN = JOBS=$(JOBS) ARM_CMAKE_FLAGS='$(ARM_CMAKE_FLAGS)' sh tools/arm/arm.sh

.PHONY: arm arm-board test-arm test-arm-emu test-arm-vm clean-arm

# Debian's armhf baseline: circle-steer and the tests.
arm:
	@$(ARM_RUN) build $(ARM_BUILD) base

# Tuned for a Cortex-A7 board (NEON, VFPv4).
arm-board:
	@$(ARM_RUN) build $(ARM_BUILD) board

# Every armhf suite, for each build, under qemu-arm: the baseline, the board
# build, and the baseline with 64-bit time as Debian 13 builds it. Hosts that
# cannot run them say so and skip.
test-arm-emu:
	@status=0; $(ARM_RUN) test $(ARM_BUILD) base board time64 || status=$$?; \
	if [ $$status -eq 77 ]; then echo "test-arm: skipped on this host"; \
	elif [ $$status -ne 0 ]; then exit 1; fi

# The real-driver suite in an ARM guest. It runs after the x86-64 guest's
# (when this tree has that suite), whose results it must equal byte for byte.
test-arm-vm: $(if $(wildcard mk/vm.mk),test-vm)
	@status=0; JOBS=$(JOBS) ARM_CMAKE_FLAGS='$(ARM_CMAKE_FLAGS)' \
	    sh tools/arm/vm-arm.sh $(ARM_BUILD) $(BUILD)/vm-work || status=$$?; \
	if [ $$status -eq 77 ]; then echo "test-arm-vm: skipped on this host"; \
	elif [ $$status -ne 0 ]; then echo "test-arm-vm: FAILED"; exit 1; fi

test-arm: test-arm-emu test-arm-vm

TEST_SUITES += armhf-base armhf-base-no-neon armhf-board armhf-time64 \
	arm-guest-base arm-guest-base-vs-x86 arm-guest-board arm-guest-board-vs-x86

test-heavy: test-arm
TEST_PACKAGES += $$(sh tools/arm/arm.sh packages) $$(sh tools/arm/vm-arm.sh --packages)

clean-arm:
	rm -rf $(ARM_BUILD)

clean: clean-arm
