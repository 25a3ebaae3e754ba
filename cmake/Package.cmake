# The Debian package of the program: CPack's DEB generator, run by
# tools/deb/deb.sh (make deb, make deb-arm). It holds the program, its manual
# page and its documents; the tests and the rig install nothing.
set(CIRCLE_STEER_MAINTAINER "circle-steer maintainers <maintainers@circle-steer.example.org>"
    CACHE STRING "Maintainer field of the Debian package")

include(GNUInstallDirs)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(circle_docdir ${CMAKE_INSTALL_DATADIR}/doc/circle-steer)

# The package's version: the project's, with the suffix of the Debian release
# it is built for, as third-party archives do: 0.1+deb12 for Debian 12,
# 0.1+deb13 for Debian 13. Each release's package depends on that release's
# libraries, so the suffix keeps the two apart and the newer release's the
# greater. The release is that of the root the program is built against: a
# cross build's sysroot when it names one, else this machine (the ARM
# sysroot comes from this machine's release). A Debian without a release
# number (testing, unstable) gives the plain project version.
set(circle_os_release /etc/os-release)
foreach(candidate ${CMAKE_SYSROOT}/etc/os-release ${CMAKE_SYSROOT}/usr/lib/os-release)
  if(CMAKE_SYSROOT AND EXISTS ${candidate})
    set(circle_os_release ${candidate})
    break()
  endif()
endforeach()
set(circle_deb_suffix "")
if(EXISTS ${circle_os_release})
  file(STRINGS ${circle_os_release} circle_os_id REGEX "^ID=")
  file(STRINGS ${circle_os_release} circle_os_version REGEX "^VERSION_ID=")
  string(REGEX REPLACE "^VERSION_ID=\"?([0-9]+)\"?$" "\\1" circle_os_version "${circle_os_version}")
  if(circle_os_id MATCHES "^ID=\"?debian\"?$" AND circle_os_version MATCHES "^[0-9]+$")
    set(circle_deb_suffix "+deb${circle_os_version}")
  endif()
endif()
set(CIRCLE_STEER_DEB_VERSION ${PROJECT_VERSION}${circle_deb_suffix} CACHE INTERNAL
    "Version of the Debian package: the project's and the release's suffix")

# Debian compresses manual pages and changelogs with gzip -9n (no name, no
# time stamp, so that the bytes depend on the contents alone).
# The manual page and the copyright file name this build's settings.
string(REGEX REPLACE "^B" "" circle_baud_number "${CIRCLE_STEER_BAUD}")
set(circle_docs ${CMAKE_BINARY_DIR}/doc)
configure_file(doc/circle-steer.1.in ${circle_docs}/circle-steer.1 @ONLY)
configure_file(packaging/copyright.in ${circle_docs}/copyright @ONLY)
# The packaged changelog: a release's build adds its own latest entry, of the
# package's version, to the project's, dated a minute after the project's
# latest (a date of the sources, so that the bytes stay the same from build to
# build; Debian wants each entry newer than the one before).
set(circle_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)
if(circle_deb_suffix)
  file(READ ${circle_changelog} circle_upstream_changelog)
  file(STRINGS ${circle_changelog} circle_signature REGEX "^ -- " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- (.*>)  (.*)$" "\\1" circle_changed_by "${circle_signature}")
  string(REGEX REPLACE "^ -- (.*>)  (.*)$" "\\2" circle_changed_on "${circle_signature}")
  execute_process(COMMAND date -u -d "${circle_changed_on}" +%s
    OUTPUT_VARIABLE circle_seconds OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE circle_status)
  if(NOT circle_status EQUAL 0 OR NOT circle_seconds MATCHES "^[0-9]+$")
    message(FATAL_ERROR "packaging/changelog: cannot read the date of its latest entry: '${circle_signature}'")
  endif()
  math(EXPR circle_seconds "${circle_seconds} + 60")
  execute_process(COMMAND date -u -R -d @${circle_seconds}
    OUTPUT_VARIABLE circle_rebuilt_on OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "[0-9]+$" circle_release_number "${circle_deb_suffix}")
  set(circle_changelog ${circle_docs}/changelog)
  file(WRITE ${circle_changelog}.new
    "circle-steer (${CIRCLE_STEER_DEB_VERSION}) unstable; urgency=medium\n\n"
    "  * Built for Debian ${circle_release_number}, against its libraries.\n\n"
    " -- ${circle_changed_by}  ${circle_rebuilt_on}\n\n${circle_upstream_changelog}")
  file(COPY_FILE ${circle_changelog}.new ${circle_changelog} ONLY_IF_DIFFERENT)
  file(REMOVE ${circle_changelog}.new)
endif()
foreach(pair "${circle_docs}/circle-steer.1|circle-steer.1.gz" "${circle_changelog}|changelog.gz")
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
# The pages the README points to, beside it as in the source tree, so that
# its links hold on the board too.
file(GLOB circle_doc_pages ${PROJECT_SOURCE_DIR}/doc/*.md)
install(FILES ${circle_doc_pages} ${PROJECT_SOURCE_DIR}/doc/demo-snapshot.jpg
        ${PROJECT_SOURCE_DIR}/doc/rehearsal-bearing.svg DESTINATION ${circle_docdir}/doc)

# The Debian architecture of the compiler's target: armhf for the cross build.
find_program(CIRCLE_DPKG_ARCHITECTURE dpkg-architecture)
if(CIRCLE_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
  execute_process(COMMAND ${CIRCLE_DPKG_ARCHITECTURE} -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
    OUTPUT_VARIABLE circle_deb_arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(circle_deb_arch)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${circle_deb_arch})
endif()

# The package holds the program and its documents, which tools/deb/deb.sh
# builds first: packaging waits for no test program.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME circle-steer)
set(CPACK_PACKAGE_VERSION ${CIRCLE_STEER_DEB_VERSION})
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
set(CPACK_CIRCLE_STEER_PROJECT_VERSION ${PROJECT_VERSION})
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageCheck.cmake)
include(CPack)
