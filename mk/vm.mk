# The real-driver suite: the program in a QEMU guest against the kernel's
# vivid driver and a 16550 UART (tests/vm). Exit status 77 means this host
# cannot run it; that is reported, not counted as a failure.
.PHONY: test-vm

test-vm: build
	@status=0; bash tests/vm/vm-suite.sh $(BUILD) || status=$$?; \
	if [ $$status -eq 77 ]; then echo "test-vm: skipped on this host"; \
	elif [ $$status -ne 0 ]; then echo "test-vm: FAILED"; exit 1; fi

test-heavy: test-vm
