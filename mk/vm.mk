# The real-driver suite: the program in a QEMU guest against the kernel's
# vivid driver and a 16550 UART (tests/vm). test-vm runs the program as it
# ships, test-vm-asan the sanitizer build of it. Exit status 77 means this
# host cannot run the guest: that is reported, not counted as a failure.
.PHONY: test-vm test-vm-asan

VM_SUITE = status=0; $(SUITE) run $(3) bash tests/vm/vm-suite.sh $(1) || status=$$?; \
	if [ $$status -eq 77 ]; then echo "$(2): skipped on this host"; \
	elif [ $$status -ne 0 ]; then echo "$(2): FAILED"; exit 1; fi

test-vm: build
	@$(call VM_SUITE,$(BUILD),test-vm,real-driver-x86)

# Shares the kernel cache of the plain build. No sanitizer build where the
# sanitizers cannot run (an emulated board): skipped with its reason.
test-vm-asan: asan-build
	@if [ -f $(SANITIZER_LIMIT) ]; then $(SUITE) skip real-driver-x86-asan "$$(cat $(SANITIZER_LIMIT))"; \
	else export VM_CACHE=$(abspath $(BUILD))/vm-cache; $(call VM_SUITE,$(ASAN_BUILD),test-vm-asan,real-driver-x86-asan); fi

test-heavy: test-vm test-vm-asan
TEST_SUITES += real-driver-x86 real-driver-x86-asan
TEST_PACKAGES += $$(bash tests/vm/vm-suite.sh --packages)
