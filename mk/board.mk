# The board itself: a Debian armhf root under qemu-user (tools/board/root.sh)
# where a copy of the tree runs make demo, then make check, as on a new
# user's board, everything installed inside by the repo's own scripts. The
# root stays in $(BOARD_ROOT) from run to run; the copy is fresh each time.
BOARD_ROOT ?= $(ARM_BUILD)/board-native
BOARD_THIS := $(shell sh tools/release/chroot.sh this 2>/dev/null)
BOARD_OTHER := $(shell sh tools/release/chroot.sh other 2>/dev/null)
# The host's release; BOARD_OTHER_RELEASE=1 adds the other one's board.
BOARD_RELEASES = $(word 1,$(BOARD_THIS)) $(if $(BOARD_OTHER_RELEASE),$(word 1,$(BOARD_OTHER)))
# CODENAME:ROW for each, the rows ROW-demo and ROW-check.
board_row = board-deb$(if $(filter bookworm,$(1)),12,$(if $(filter trixie,$(1)),13,$(1)))
BOARD_RUNS = $(foreach codename,$(or $(strip $(BOARD_RELEASES)),bookworm),$(codename):$(call board_row,$(codename)))
BOARD_SUITES = $(foreach run,$(BOARD_RUNS),$(lastword $(subst :, ,$(run)))-demo $(lastword $(subst :, ,$(run)))-check)

.PHONY: test-board clean-board

# One release's board after the other: each is many processors' work.
test-board:
	@if ! reason=$$(sh tools/board/root.sh available); then \
	    echo "test-board: SKIPPED, $$reason"; \
	    for row in $(BOARD_SUITES); do $(SUITE) skip $$row "$$reason"; done; exit 0; \
	fi; \
	status=0; \
	for run in $(BOARD_RUNS); do \
	    codename=$${run%%:*} row=$${run#*:}; \
	    if JOBS=$(JOBS) $(SUITE) run $$row-demo sh tools/board/native.sh demo $(BOARD_ROOT) $$codename; then \
	        JOBS=$(JOBS) $(SUITE) run $$row-check sh tools/board/native.sh check $(BOARD_ROOT) $$codename || status=1; \
	    else \
	        status=1; \
	    fi; \
	done; \
	exit $$status

# It runs beside the host's suites from the start of make test.
TEST_BACKGROUND += test-board
TEST_SUITES += $(BOARD_SUITES)

clean-board:
	rm -rf $(BOARD_ROOT)

clean: clean-board
