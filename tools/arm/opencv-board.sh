#!/bin/sh
# OpenCV for the board build: Debian's own opencv source package, the version
# of the sysroot's libopencv-core-dev, built static with NEON as the baseline,
# only core and imgproc, every optional backend off.
#
#   tools/arm/opencv-board.sh ROOT     prints the install prefix
#
# Everything stays under ROOT/opencv-board: the source package, the build and
# the installed libraries. A stamp holds the version and the flags; with the
# same ones a second run does nothing.
set -eu

[ $# -eq 1 ] || { echo "usage: $0 ROOT" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$1" && pwd)
dir="$root/opencv-board"
jobs=${JOBS:-$(nproc)}
mkdir -p "$dir"
# dpkg-source unpacks the source package, dpkg-buildflags knows Debian's flags.
sh "$here/../ensure-packages.sh" dpkg-dev xz-utils >&2

# The sysroot's OpenCV is Debian's scalar build of the same source: the
# board's must give the same results, only faster.
version=$(sed -n 's/^libopencv-core-dev=//p' "$root/apt/closure" 2>/dev/null)
[ -n "$version" ] || { echo "opencv-board: no libopencv-core-dev in the sysroot of $root (build it first)" >&2; exit 1; }

# Debian's own optimisation and hardening flags for armhf (without the debug
# information, which changes no code), the board's processor, and no fused
# multiply-adds: the NEON-VFPv4 flags would let GCC contract a * b + c, whose
# single rounding can change a result.
deb_flags=$(DEB_HOST_ARCH=armhf DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS |
    tr ' ' '\n' | grep -v -e '^-g$' -e '^-ffile-prefix-map=' | tr '\n' ' ')
deb_flags="$deb_flags$(DEB_HOST_ARCH=armhf DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)"
flags="$deb_flags -ffp-contract=off"

options="-DCMAKE_BUILD_TYPE=Release
-DCMAKE_C_FLAGS_RELEASE=$flags
-DCMAKE_CXX_FLAGS_RELEASE=$flags
-DCIRCLE_STEER_ARM_BOARD=ON
-DBUILD_LIST=core,imgproc
-DBUILD_SHARED_LIBS=OFF
-DCPU_BASELINE=NEON
-DENABLE_NEON=ON
-DCPU_NEON_FLAGS_ON=-mfpu=neon-vfpv4
-DCPU_DISPATCH=
-DWITH_CAROTENE=OFF
-DBUILD_ZLIB=OFF
-DWITH_TBB=OFF
-DWITH_OPENMP=OFF
-DWITH_OPENCL=OFF
-DWITH_IPP=OFF
-DWITH_LAPACK=OFF
-DWITH_EIGEN=OFF
-DWITH_ITT=OFF
-DWITH_GTK=OFF
-DWITH_QT=OFF
-DWITH_OPENGL=OFF
-DWITH_VTK=OFF
-DWITH_FFMPEG=OFF
-DWITH_GSTREAMER=OFF
-DWITH_V4L=OFF
-DWITH_1394=OFF
-DWITH_GPHOTO2=OFF
-DWITH_JPEG=OFF
-DWITH_PNG=OFF
-DWITH_TIFF=OFF
-DWITH_WEBP=OFF
-DWITH_OPENJPEG=OFF
-DWITH_JASPER=OFF
-DWITH_OPENEXR=OFF
-DWITH_GDAL=OFF
-DWITH_GDCM=OFF
-DWITH_PROTOBUF=OFF
-DWITH_ADE=OFF
-DWITH_QUIRC=OFF
-DWITH_VA=OFF
-DWITH_VA_INTEL=OFF
-DWITH_CUDA=OFF
-DWITH_VULKAN=OFF
-DWITH_OPENVX=OFF
-DBUILD_TESTS=OFF
-DBUILD_PERF_TESTS=OFF
-DBUILD_EXAMPLES=OFF
-DBUILD_DOCS=OFF
-DBUILD_JAVA=OFF
-DBUILD_opencv_apps=OFF
-DBUILD_opencv_python2=OFF
-DBUILD_opencv_python3=OFF
-DBUILD_INFO_SKIP_TIMESTAMP=ON
-DOPENCV_VCSVERSION=$version
-DENABLE_PRECOMPILED_HEADERS=OFF
-DOPENCV_GENERATE_PKGCONFIG=OFF
-DOPENCV_DOWNLOAD_TRIES_LIST=
-DCMAKE_INSTALL_PREFIX=$dir/install"

stamp="$dir/install/.stamp"
wanted=$(printf '%s\n%s\n%s\n' "$version" "$(arm-linux-gnueabihf-g++ --version | head -n 1)" "$options")
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ]; then
    echo "$dir/install"
    exit 0
fi

src=$(sh "$here/source-tree.sh" "$root" opencv "$version" "$dir/src-${version#*:}")
# Only the main modules are built.
rm -rf "$src/contrib"

echo "opencv-board: building OpenCV $version (core, imgproc; static, NEON)" >&2
start=$(date +%s)
rm -rf "$dir/build" "$dir/install"
set --
while IFS= read -r option; do set -- "$@" "$option"; done <<EOF
$options
EOF
# Debian's source of OpenCV 4.10 (Debian 13) leaves out 3rdparty/flatbuffers,
# which its build would look for; 4.6's (Debian 12) has no such option.
if grep -q 'OCV_OPTION(WITH_FLATBUFFERS ' "$src/CMakeLists.txt" && [ ! -d "$src/3rdparty/flatbuffers" ]; then
    set -- "$@" -DWITH_FLATBUFFERS=OFF
fi
cmake -S "$src" -B "$dir/build" -DCMAKE_TOOLCHAIN_FILE="$here/armhf.cmake" \
    -DCIRCLE_STEER_ARM_SYSROOT="$root/sysroot" "$@" >"$dir.configure.log" 2>&1 ||
    { tail -n 40 "$dir.configure.log" >&2; exit 1; }
configured=$(date +%s)
cmake --build "$dir/build" -j"$jobs" >"$dir.build.log" 2>&1 || { tail -n 40 "$dir.build.log" >&2; exit 1; }
cmake --install "$dir/build" >"$dir.install.log" 2>&1 || { tail -n 20 "$dir.install.log" >&2; exit 1; }
rm -rf "$dir/build"
printf '%s' "$wanted" > "$stamp"
echo "opencv-board: configured in $(( configured - start )) s, built in $(( $(date +%s) - configured )) s" >&2
echo "$dir/install"
