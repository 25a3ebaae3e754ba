# Compares the results of opencv_same with the system's OpenCV (SYSTEM) and
# with the board's static one (BOARD): they must be identical, and the table
# must have found circles at all, or the comparison proves little.
file(READ "${SYSTEM}" system)
file(READ "${BOARD}" board)
if(NOT system STREQUAL board)
  execute_process(COMMAND diff -u "${SYSTEM}" "${BOARD}")
  message(FATAL_ERROR "the board's OpenCV gives other results than the system's")
endif()
string(REGEX MATCHALL "circles [1-9]" found "${system}")
list(LENGTH found pictures_with_circles)
if(pictures_with_circles LESS 5)
  message(FATAL_ERROR "circles found in ${pictures_with_circles} pictures only: the table no longer tests the search")
endif()
message(STATUS "identical results, circles found in ${pictures_with_circles} pictures")
