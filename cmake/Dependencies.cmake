# OpenCV (core, imgproc) and libjpeg from the system, found by path so that a
# cross build against a sysroot finds them the same way.
find_path(OpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(OpenCV_CORE_LIB opencv_core REQUIRED)
find_library(OpenCV_IMGPROC_LIB opencv_imgproc REQUIRED)

add_library(opencv_min INTERFACE)
target_include_directories(opencv_min SYSTEM INTERFACE ${OpenCV_INCLUDE_DIR})
target_link_libraries(opencv_min INTERFACE ${OpenCV_IMGPROC_LIB} ${OpenCV_CORE_LIB})

# Image codecs serve tools and tests only (sample pictures, the rig's frames);
# the program never links them.
find_library(OpenCV_IMGCODECS_LIB opencv_imgcodecs)
if(OpenCV_IMGCODECS_LIB)
  add_library(opencv_codecs INTERFACE)
  target_link_libraries(opencv_codecs INTERFACE ${OpenCV_IMGCODECS_LIB} opencv_min)
endif()

find_package(JPEG REQUIRED)
