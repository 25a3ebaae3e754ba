# Run by CPack after it built the package. CPack lets dpkg-shlibdeps go on
# without package data, which leaves Depends short or empty: every library
# the program links must have its package among the Depends, with a version.
# And the changelog's latest entry must be the version packaged.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND dpkg-deb --field ${package} Depends
    OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  set(program ${package}.circle-steer)
  execute_process(COMMAND dpkg-deb --fsys-tarfile ${package} COMMAND tar -xO ./usr/bin/circle-steer
    OUTPUT_FILE ${program} RESULT_VARIABLE untar)
  execute_process(COMMAND readelf -d ${program} OUTPUT_VARIABLE dynamic RESULT_VARIABLE readelf)
  file(REMOVE ${program})
  if(NOT status EQUAL 0 OR NOT untar EQUAL 0 OR NOT readelf EQUAL 0)
    message(FATAL_ERROR "cannot read the Depends and the program of ${package}")
  endif()
  string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${dynamic}")
  foreach(entry IN LISTS needed)
    string(REGEX REPLACE "Shared library: \\[(.*)\\]" "\\1" library "${entry}")
    set(pattern "")
    foreach(pair IN LISTS CPACK_CIRCLE_STEER_LIBRARY_PACKAGES)
      string(REPLACE "=" ";" pair "${pair}")
      list(GET pair 0 library_pattern)
      if(library MATCHES "^${library_pattern}$")
        list(GET pair 1 pattern)
      endif()
    endforeach()
    if(NOT pattern)
      file(REMOVE ${package})
      message(FATAL_ERROR "${package}: the program links ${library}, whose package "
        "cmake/Package.cmake does not know (CPACK_CIRCLE_STEER_LIBRARY_PACKAGES)")
    endif()
    if(NOT depends MATCHES "(^|, )${pattern}(:[a-z0-9]+)? \\(>= [^)]+\\)")
      file(REMOVE ${package})
      message(FATAL_ERROR "${package}: the program links ${library}, but Depends '${depends}' "
        "names no versioned ${pattern}: dpkg-shlibdeps found no package data for it")
    endif()
  endforeach()
  if(NOT needed)
    file(REMOVE ${package})
    message(FATAL_ERROR "${package}: the program links no shared library at all")
  endif()
endforeach()

file(STRINGS ${CPACK_CIRCLE_STEER_CHANGELOG} latest LIMIT_COUNT 1)
if(NOT latest MATCHES "^circle-steer \\(${CPACK_CIRCLE_STEER_PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "the latest entry of ${CPACK_CIRCLE_STEER_CHANGELOG} is not version "
    "${CPACK_CIRCLE_STEER_PROJECT_VERSION}: '${latest}'")
endif()
