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
	ARM_BUILD=/out/build-arm JOBS=$(JOBS)
RELEASE_ROWS = $(RELEASE)-unit $(RELEASE)-sanitizer

.PHONY: release-chroot test-release clean-release

release-chroot:
	@sh tools/release/chroot.sh setup $(RELEASE_ROOT)

# Each suite of the other release is a row of its own; a failed one does not
# keep the next from running.
test-release:
	@if [ -z "$(RELEASE_NUMBER)" ]; then \
	    reason="the host is no Debian 12 or 13"; echo "test-release: SKIPPED, $$reason"; \
	    for row in $(RELEASE_ROWS); do $(SUITE) skip $$row "$$reason"; done; exit 0; \
	fi; \
	sh tools/release/chroot.sh setup $(RELEASE_ROOT) || exit 1; \
	status=0; \
	$(SUITE) run $(RELEASE)-unit $(RELEASE_MAKE) check || status=1; \
	$(SUITE) run $(RELEASE)-sanitizer $(RELEASE_MAKE) test-asan || status=1; \
	exit $$status

# It runs beside the host's suites from the start of make test.
TEST_BACKGROUND += test-release
TEST_SUITES += $(RELEASE_ROWS)

clean-release:
	rm -rf $(RELEASE_ROOT)

clean: clean-release
