// Whether the tests run under qemu-user, as on an emulated board: a few cases
// meet the emulator's limits there, not the program's, and skip with them.
#pragma once

// qemu-user answers a request that it cannot translate, such as V4L2's
// VIDIOC_QUERYCAP on /dev/null, with ENOSYS itself, where a kernel says ENOTTY.
bool underUserEmulation();
