# The other Debian release: Debian 13 on a Debian 12 host, Debian 12 on a
# Debian 13 host. Its suites run in a debootstrap chroot under
# $(RELEASE_ROOT) (tools/release/chroot.sh) from the sources as they are, with
# everything they need installed inside by the repo's own scripts, as on a
# new user's machine. Their builds stay in the chroot's /out from run to run.
RELEASE_OTHER := $(shell sh tools/release/chroot.sh other 2>/dev/null)
RELEASE_NUMBER = $(word 2,$(RELEASE_OTHER))
RELEASE = $(if $(RELEASE_NUMBER),deb$(RELEASE_NUMBER),other-release)
RELEASE_ROOT ?= build-$(RELEASE)
# make in the chroot, its build trees in /out.
RELEASE_MAKE = env JOBS=$(JOBS) sh tools/release/chroot.sh run $(RELEASE_ROOT) \
	make --no-print-directory BUILD=/out/build ASAN_BUILD=/out/build-asan \
	ARM_BUILD=/out/build-arm JOBS=$(JOBS) DEB_INSTALL=
# The targets run in the chroot, and the rows they leave there, which come
# over into this run's table as $(RELEASE)-NAME. The board package needs its
# build first (test-deb checks it only where there is one); test-arm-vm runs
# the x86-64 guest with the release's kernel first, then the ARM guest with
# its armmp kernel.
RELEASE_TARGETS = check test-asan deb-arm-board test-deb test-arm-vm
RELEASE_SUITES = unit sanitizer package-host package-armhf package-board real-driver-x86 \
	arm-guest-base arm-guest-base-vs-x86 arm-guest-board arm-guest-board-vs-x86 \
	arm-guest-package arm-guest-package-vs-tree
# The release's armhf suites under qemu-arm too, with RELEASE_ARM_EMU=1: off
# by default, since they cost as much as the rest of the release's suites
# together (a machine of that release runs them in its own make test).
RELEASE_ARM_EMU ?=
ifneq ($(RELEASE_ARM_EMU),)
RELEASE_TARGETS += test-arm-emu
RELEASE_SUITES += armhf-base armhf-base-no-neon armhf-board armhf-time64 arm-counter
endif
RELEASE_OUT = $(RELEASE_ROOT)/root/out
RELEASE_SUMMARY = $(RELEASE_OUT)/build/test-summary
# Its packages are installed from here, each on a fresh machine of the release.
RELEASE_INSTALLS = install-amd64 install-armhf install-board
RELEASE_INSTALL = $(SUITE) run $(RELEASE)-$(1) bash tests/deb/install-test.sh $(RELEASE_ROOT) \
	$(word 1,$(RELEASE_OTHER)) "$$(ls $(RELEASE_OUT)/$(2)/deb/circle-steer_*.deb 2>/dev/null)" $(3)

.PHONY: release-chroot test-release clean-release

release-chroot:
	@sh tools/release/chroot.sh setup $(RELEASE_ROOT)

# Every target runs, also after one failed, side by side as in make test;
# each suite is a row of its own. The packages install on fresh roots of
# their own, all three at once.
test-release:
	@if ! reason=$$(sh tools/release/chroot.sh available); then \
	    echo "test-release: SKIPPED, $$reason"; \
	    for row in $(RELEASE_SUITES) $(RELEASE_INSTALLS); do $(SUITE) skip $(RELEASE)-$$row "$$reason"; done; exit 0; \
	fi; \
	status=0; \
	if $(SUITE) step $(RELEASE)-chroot sh tools/release/chroot.sh setup $(RELEASE_ROOT); then \
	    rm -f $(RELEASE_SUMMARY)/*.row; \
	    echo "== Debian $(RELEASE_NUMBER): make$(RELEASE_TARGETS:%= %), side by side"; \
	    $(RELEASE_MAKE) -k -j$(TEST_LANES) -Otarget TEST_ALL=1 $(RELEASE_TARGETS) || status=1; \
	    $(SUITE) import $(RELEASE) $(RELEASE_SUMMARY) $(RELEASE_SUITES) || status=1; \
	else \
	    echo "test-release: FAILED, no chroot of Debian $(RELEASE_NUMBER): its suites are not run"; exit 1; \
	fi; \
	mkdir -p $(RELEASE_OUT); pids=""; \
	$(call RELEASE_INSTALL,install-amd64,build,$(RELEASE_OUT)/build /out/build) >$(RELEASE_OUT)/install-amd64.out 2>&1 & pids="$$pids $$!"; \
	$(call RELEASE_INSTALL,install-armhf,build-arm/base) >$(RELEASE_OUT)/install-armhf.out 2>&1 & pids="$$pids $$!"; \
	$(call RELEASE_INSTALL,install-board,build-arm/board) >$(RELEASE_OUT)/install-board.out 2>&1 & pids="$$pids $$!"; \
	for pid in $$pids; do wait $$pid || status=1; done; \
	for install in $(RELEASE_INSTALLS); do cat $(RELEASE_OUT)/$$install.out; done; \
	exit $$status

# It runs beside the host's suites from the start of make test.
TEST_BACKGROUND += test-release
TEST_SUITES += $(RELEASE_SUITES:%=$(RELEASE)-%) $(RELEASE_INSTALLS:%=$(RELEASE)-%)

clean-release:
	rm -rf $(RELEASE_ROOT)

clean: clean-release
