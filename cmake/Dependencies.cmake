# OpenCV (core, imgproc) and libjpeg from the system, found by path so that a
# cross build against a sysroot finds them the same way.
find_path(OpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(OpenCV_CORE_LIB opencv_core REQUIRED)
find_library(OpenCV_IMGPROC_LIB opencv_imgproc REQUIRED)

# The system's shared OpenCV, as found.
add_library(opencv_system INTERFACE)
target_include_directories(opencv_system SYSTEM INTERFACE ${OpenCV_INCLUDE_DIR})
target_link_libraries(opencv_system INTERFACE ${OpenCV_IMGPROC_LIB} ${OpenCV_CORE_LIB})

# What the program links: the system's OpenCV, or a static core and imgproc
# built for the board (tools/arm/opencv-board.sh installs one).
set(CIRCLE_STEER_OPENCV_STATIC "" CACHE PATH "Install prefix of a static OpenCV core and imgproc")
add_library(opencv_min INTERFACE)
if(CIRCLE_STEER_OPENCV_STATIC)
  find_package(ZLIB REQUIRED)
  find_package(Threads REQUIRED)
  target_include_directories(opencv_min SYSTEM INTERFACE ${CIRCLE_STEER_OPENCV_STATIC}/include/opencv4)
  target_link_libraries(opencv_min INTERFACE ${CIRCLE_STEER_OPENCV_STATIC}/lib/libopencv_imgproc.a
                        ${CIRCLE_STEER_OPENCV_STATIC}/lib/libopencv_core.a ZLIB::ZLIB Threads::Threads
                        ${CMAKE_DL_LIBS})
  # Built with a section for each function: the linker drops the unused
  # ones, half the size of a program.
  target_link_options(opencv_min INTERFACE LINKER:--gc-sections)
else()
  target_link_libraries(opencv_min INTERFACE opencv_system)
endif()

# Image codecs serve tools and tests only (sample pictures, the rig's frames);
# the program never links them. They come with the system's own core: a
# binary that links them never links a second, static OpenCV.
find_library(OpenCV_IMGCODECS_LIB opencv_imgcodecs)
if(OpenCV_IMGCODECS_LIB)
  add_library(opencv_codecs INTERFACE)
  target_link_libraries(opencv_codecs INTERFACE ${OpenCV_IMGCODECS_LIB} opencv_system)
endif()

find_package(JPEG REQUIRED)
