# Debian packages: make deb (the host's), make deb-arm (armhf, Debian's
# baseline) and make deb-arm-board (armhf, tuned for a Cortex-A7). Each
# builds BUILD/deb/circle-steer_VERSION_ARCH.deb of its build tree and prints
# its path; the serial settings come from CMAKE_FLAGS / ARM_CMAKE_FLAGS.
.PHONY: deb deb-arm deb-arm-board deb-tools test-deb

DEB_TOOLS = dpkg-dev file lintian mandoc man-db
TEST_PACKAGES += $(DEB_TOOLS)

deb: build
	@sh tools/deb/deb.sh $(BUILD)

deb-arm:
	@$(ARM_RUN) build $(ARM_BUILD) base circle-steer circle-steer-docs
	@sh tools/deb/deb.sh $(ARM_BUILD)/base $(ARM_BUILD)

deb-arm-board:
	@$(ARM_RUN) build $(ARM_BUILD) board circle-steer circle-steer-docs
	@sh tools/deb/deb.sh $(ARM_BUILD)/board $(ARM_BUILD)

# The checkers: an install that fails is a failure, not checks left out.
deb-tools:
	@$(SUITE) step deb-tools sh tools/ensure-packages.sh $(DEB_TOOLS)

# Both packages checked from outside (tests/deb/deb-test.sh), and the board
# build's when there is one (make test builds it first). The armhf
# package also runs in the ARM guest: test-arm-vm installs it there and
# compares its results with the build tree's program (tools/arm/vm-arm.sh).
test-deb: deb-tools deb
	@$(SUITE) run package-host bash tests/deb/deb-test.sh host $(BUILD)
	@$(call DEB_INSTALL_TEST,install-amd64,$(BUILD),$(BUILD))
	@if reason=$$(sh tools/arm/arm.sh available); then \
	    $(MAKE) --no-print-directory deb-arm && \
	        $(SUITE) run package-armhf bash tests/deb/deb-test.sh arm $(ARM_BUILD)/base || exit 1; \
	    $(call DEB_INSTALL_TEST,install-armhf,$(ARM_BUILD)/base) || exit 1; \
	    if [ -f $(ARM_BUILD)/board/CMakeCache.txt ]; then \
	        $(MAKE) --no-print-directory deb-arm-board && \
	            $(SUITE) run package-board bash tests/deb/deb-test.sh board $(ARM_BUILD)/board && \
	            $(call DEB_INSTALL_TEST,install-board,$(ARM_BUILD)/board); \
	    else \
	        echo "test-deb: the board package is not checked: no board build (make arm-board)"; \
	        $(SUITE) skip package-board "no board build (make arm-board)"; \
	        $(SUITE) skip install-board "no board build (make arm-board)"; \
	    fi; \
	else \
	    echo "test-deb: armhf package SKIPPED, $$reason"; \
	    for row in package-armhf package-board install-armhf install-board; do $(SUITE) skip $$row "$$reason"; done; \
	fi

# Each package installed with apt on a fresh machine of this host's release
# (tests/deb/install-test.sh), in a root of tools/release/chroot.sh kept in
# DEB_INSTALL_ROOT. Off where make runs inside such a root already (the
# other release's suites; their packages are installed from outside).
DEB_INSTALL ?= yes
DEB_RELEASE := $(shell sh tools/release/chroot.sh this 2>/dev/null)
DEB_INSTALL_ROOT ?= build-deb$(word 2,$(DEB_RELEASE))
# $(call DEB_INSTALL_TEST,ROW,BUILD[,RIG-BUILD])
DEB_INSTALL_TEST = \
	if [ -z "$(DEB_INSTALL)" ]; then echo "test-deb: $(1) is run from outside this root"; \
	elif ! reason=$$(sh tools/release/chroot.sh available); then $(SUITE) skip $(1) "$$reason"; \
	else $(SUITE) run $(1) bash tests/deb/install-test.sh $(DEB_INSTALL_ROOT) $(word 1,$(DEB_RELEASE)) \
	    "$$(ls $(2)/deb/circle-steer_*.deb)" $(3); fi

test-arm-vm: export VM_ARM_DEB = 1

test-heavy: test-deb

# Both package the armhf baseline, and the board package needs the board's
# build: in make test the packages come after the ARM guests.
ifdef TEST_ALL
test-deb: test-arm-vm
endif

clean-deb-install:
	rm -rf $(DEB_INSTALL_ROOT)
clean: clean-deb-install
TEST_SUITES += arm-guest-package arm-guest-package-vs-tree package-host package-armhf package-board \
	install-amd64 install-armhf install-board
