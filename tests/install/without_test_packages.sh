#!/bin/sh
# without_test_packages.sh SOURCE_DIR WORK_DIR
# Configures the project with BUILD_TESTING off, and builds the program and its library, where
# the test and benchmark packages cannot be found: pkg-config sees every installed .pc file but
# those of libXtst, libpng, libturbojpeg and GoogleTest, and CMake may not look for GoogleTest.
set -eu
source_dir=$1 work=$2
rm -rf "$work"
mkdir -p "$work/pc"
for dir in $(pkg-config --variable pc_path pkg-config | tr ':' ' '); do
  [ -d "$dir" ] || continue
  for pc in "$dir"/*.pc; do
    [ -e "$pc" ] || continue
    case $(basename "$pc") in
      xtst.pc|libpng*.pc|libturbojpeg.pc|gtest*.pc|gmock*.pc) ;;
      *) [ -e "$work/pc/$(basename "$pc")" ] || ln -s "$pc" "$work/pc/" ;;
    esac
  done
done
export PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR="$work/pc"
cmake -S "$source_dir" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" --target jpgtest jdec10 -j 4 >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }
for product in jpgtest libjdec10.so; do
  [ -f "$work/build/bin/$product" ] || { echo "the build made no bin/$product" >&2; exit 1; }
done
echo "configured and built without the test packages; the benchmark:" \
  "$(grep -q jpgbench "$work/build/build.ninja" && echo built || echo left out)"
