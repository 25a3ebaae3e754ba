# The serial speed is a termios speed code (B9600, B115200, B230400, ...),
# pasted into the program as it is given. A code that <termios.h> does not
# define, or B0 (hang up), must stop the configuration: the program would
# otherwise fail to build with a compiler's message, or run at a speed that
# nobody asked for.
include(CheckCXXSourceCompiles)

function(circle_steer_baud_check baud)
  string(CONCAT refusal "CIRCLE_STEER_BAUD=${baud} names no serial speed that <termios.h> defines; "
              "give a speed code such as B115200 or B230400")
  if(NOT baud MATCHES "^B[1-9][0-9]*$")
    message(FATAL_ERROR "${refusal}")
  endif()
  # One cached answer for each code, so that a changed value is checked anew.
  set(known CIRCLE_STEER_BAUD_KNOWN_${baud})
  set(CMAKE_REQUIRED_QUIET ON)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  check_cxx_source_compiles("#include <termios.h>\nspeed_t baudRate() { return ${baud}; }" ${known})
  if(NOT ${known})
    message(FATAL_ERROR "${refusal}")
  endif()
endfunction()
