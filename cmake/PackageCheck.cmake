# Run by CPack after it built the package: the package must depend, with a
# version, on every library the program links, and the changelog's latest
# entry must be the version packaged.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND dpkg-deb --field ${package} Depends
    OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot read the fields of ${package}")
  endif()
  foreach(pattern IN LISTS CPACK_CIRCLE_STEER_REQUIRED_DEPENDS)
    if(NOT depends MATCHES "(^|, )${pattern}(:[a-z0-9]+)? \\(>= [^)]+\\)")
      file(REMOVE ${package})
      message(FATAL_ERROR "${package}: Depends '${depends}' names no versioned ${pattern}: "
        "dpkg-shlibdeps found no package data for the program's libraries")
    endif()
  endforeach()
endforeach()

file(STRINGS ${CPACK_CIRCLE_STEER_CHANGELOG} latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^circle-steer \\(${CPACK_PACKAGE_VERSION}\\) ")
  message(FATAL_ERROR "the latest entry of ${CPACK_CIRCLE_STEER_CHANGELOG} is not version "
    "${CPACK_PACKAGE_VERSION}: '${latest}'")
endif()
