# The Debian package of the program: CPack's DEB generator, run by
# tools/deb/deb.sh (make deb, make deb-arm). It holds the program, its manual
# page and its documents; the tests and the rig install nothing.
set(CIRCLE_STEER_MAINTAINER "circle-steer maintainers <maintainers@circle-steer.example.org>"
    CACHE STRING "Maintainer field of the Debian package")

include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(circle_docdir ${CMAKE_INSTALL_DATADIR}/doc/circle-steer)

# Debian compresses manual pages and changelogs with gzip -9n (no name, no
# time stamp, so that the bytes depend on the contents alone).
# The manual page and the copyright file name this build's settings.
string(REGEX REPLACE "^B" "" circle_baud_number "${CIRCLE_STEER_BAUD}")
set(circle_docs ${CMAKE_BINARY_DIR}/doc)
configure_file(doc/circle-steer.1.in ${circle_docs}/circle-steer.1 @ONLY)
configure_file(packaging/copyright.in ${circle_docs}/copyright @ONLY)
foreach(pair "${circle_docs}/circle-steer.1|circle-steer.1.gz" "${PROJECT_SOURCE_DIR}/packaging/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 packed)
  add_custom_command(OUTPUT ${circle_docs}/${packed}
    COMMAND gzip -9n -c ${source} > ${circle_docs}/${packed}
    DEPENDS ${source} VERBATIM)
  list(APPEND circle_packed ${circle_docs}/${packed})
endforeach()
add_custom_target(circle-steer-docs ALL DEPENDS ${circle_packed})

install(FILES ${circle_docs}/circle-steer.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${circle_docs}/copyright ${circle_docs}/changelog.gz README.md DESTINATION ${circle_docdir})

# The Debian architecture of the compiler's target: armhf for the cross build.
find_program(CIRCLE_DPKG_ARCHITECTURE dpkg-architecture)
if(CIRCLE_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND ${CIRCLE_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE circle_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(circle_deb_arch)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${circle_deb_arch})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME circle-steer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${CIRCLE_STEER_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "steer a robot towards the largest circle a camera sees")
set(CPACK_PACKAGE_DESCRIPTION "circle-steer takes a frame from a V4L2 camera, searches it for circles,
sends a turn-left, turn-right or stop line for the largest one to a drive
controller on a serial port, and writes the annotated picture to img1.jpg.
It runs on small Linux boards with a camera, such as a robot's.

This build drives the controller on ${CIRCLE_STEER_SERIAL_PORT} at ${circle_baud_number} baud.")
if(CIRCLE_STEER_ARM_BOARD)
  string(APPEND CPACK_PACKAGE_DESCRIPTION
    "\nIt is tuned for a Cortex-A7 (NEON, VFPv4) and needs such a processor.")
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A cross build's libraries are in the sysroot, where dpkg-shlibdeps does not
# look by itself.
if(CMAKE_SYSROOT AND CMAKE_LIBRARY_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
      ${CMAKE_SYSROOT}/lib/${CMAKE_LIBRARY_ARCHITECTURE} ${CMAKE_SYSROOT}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# CPack lets dpkg-shlibdeps go on without package data, which leaves Depends
# empty: PackageCheck.cmake fails the packaging instead. It knows the package
# of each library the program may link (SONAME pattern=package pattern).
set(CPACK_CIRCLE_STEER_LIBRARY_PACKAGES
    "libc[.]so[.]6=libc6" "libm[.]so[.]6=libc6" "libstdc[+][+][.]so[.]6=libstdc[+][+]6"
    "libgcc_s[.]so[.]1=libgcc-s1" "ld-linux[-a-z0-9]*[.]so[.][0-9]=libc6"
    "libopencv_core[.]so[.].*=libopencv-core[0-9][.0-9a-z]*"
    "libopencv_imgproc[.]so[.].*=libopencv-imgproc[0-9][.0-9a-z]*"
    "libjpeg[.]so[.]62=libjpeg62-turbo"
    # The board build carries its own OpenCV, which compresses with zlib.
    "libz[.]so[.]1=zlib1g")
set(CPACK_CIRCLE_STEER_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageCheck.cmake)
include(CPack)
