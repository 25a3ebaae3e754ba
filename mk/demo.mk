# Replaced by the virtual camera rig's demo.
demo: build
	@echo "make demo: the virtual camera rig is not built yet"; exit 1
