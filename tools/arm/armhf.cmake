# Cross build for 32-bit ARM boards (Debian's armhf: ARMv7-A, hard float),
# with Debian's arm-linux-gnueabihf compilers and a sysroot of Debian armhf
# packages (tools/arm/sysroot.sh makes one).
#
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=tools/arm/armhf.cmake \
#         -DCIRCLE_STEER_ARM_SYSROOT=/path/to/sysroot [-DCIRCLE_STEER_ARM_BOARD=ON]
#
# Programs built here run on the host under qemu-arm user emulation: CTest
# starts every test through the emulator, and the tests start the program
# through it as well (see CIRCLE_STEER_TEST_EMULATOR below).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# The toolchain file is read again for every compiler check; these settings
# must reach those checks too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
     CIRCLE_STEER_ARM_SYSROOT CIRCLE_STEER_ARM_BOARD CIRCLE_STEER_ARM_QEMU_CPU)

if(NOT CIRCLE_STEER_ARM_SYSROOT AND DEFINED ENV{CIRCLE_STEER_ARM_SYSROOT})
  set(CIRCLE_STEER_ARM_SYSROOT "$ENV{CIRCLE_STEER_ARM_SYSROOT}")
endif()
if(NOT CIRCLE_STEER_ARM_SYSROOT OR NOT EXISTS "${CIRCLE_STEER_ARM_SYSROOT}/usr/include")
  message(FATAL_ERROR "CIRCLE_STEER_ARM_SYSROOT must name an armhf sysroot "
                      "(tools/arm/sysroot.sh builds one; make arm does it all)")
endif()
set(CIRCLE_STEER_ARM_SYSROOT "${CIRCLE_STEER_ARM_SYSROOT}" CACHE PATH "armhf sysroot")

set(CMAKE_SYSROOT "${CIRCLE_STEER_ARM_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${CIRCLE_STEER_ARM_SYSROOT}")
# Build tools come from the host; headers, libraries and CMake packages
# (GTest's config files) only from the sysroot.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without it the compiler targets Debian's armhf baseline (ARMv7-A, Thumb-2,
# VFPv3-D16). With it, a typical board CPU: the Cortex-A7 with NEON and
# VFPv4, whose fused multiply-add GCC uses on its own.
option(CIRCLE_STEER_ARM_BOARD "Tune for a Cortex-A7 board (NEON, VFPv4)" OFF)
set(_arm_flags "")
if(CIRCLE_STEER_ARM_BOARD)
  set(_arm_flags "-mcpu=cortex-a7 -mfpu=neon-vfpv4 -mfloat-abi=hard")
  if(NOT CIRCLE_STEER_ARM_QEMU_CPU)
    set(CIRCLE_STEER_ARM_QEMU_CPU cortex-a7)
  endif()
endif()
set(CMAKE_C_FLAGS_INIT "${_arm_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_arm_flags}")
set(CIRCLE_STEER_ARM_QEMU_CPU "${CIRCLE_STEER_ARM_QEMU_CPU}" CACHE STRING
    "Processor qemu-arm emulates for the tests (empty: its default)")

# Every armhf program of this build runs under qemu-arm, told by the
# environment where the sysroot's loader and libraries are and which CPU to
# be. Tests that start programs of their own find the emulator in
# CIRCLE_STEER_TEST_EMULATOR; the environment reaches those programs as it
# is. The emulator is the static build: a dynamic one would have the host's
# loader try an armhf LD_PRELOAD library (the rig's) on itself.
find_program(CIRCLE_STEER_QEMU_ARM_STATIC qemu-arm-static)
if(CIRCLE_STEER_QEMU_ARM_STATIC)
  set(_arm_env "QEMU_LD_PREFIX=${CIRCLE_STEER_ARM_SYSROOT}"
               "CIRCLE_STEER_TEST_EMULATOR=${CIRCLE_STEER_QEMU_ARM_STATIC}")
  if(CIRCLE_STEER_ARM_QEMU_CPU)
    list(APPEND _arm_env "QEMU_CPU=${CIRCLE_STEER_ARM_QEMU_CPU}")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR env ${_arm_env} "${CIRCLE_STEER_QEMU_ARM_STATIC}")
elseif(NOT _CIRCLE_STEER_ARM_WARNED)
  set(_CIRCLE_STEER_ARM_WARNED TRUE)
  message(WARNING "qemu-arm-static (Debian's qemu-user-static) is missing: the armhf tests "
                  "cannot run here. -DBUILD_TESTING=OFF builds the program alone.")
endif()
