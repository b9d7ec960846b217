#!/bin/sh
# pkgconfig_check.sh PC_DIR CC SOURCE OUT EXPECTED
# Builds SOURCE with the flags jdec10.pc in PC_DIR gives, runs it with only the installed library
# folder on the library path, and checks that its output starts with EXPECTED.
set -eu
pc_dir=$1 cc=$2 source=$3 out=$4 expected=$5
flags=$(PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR="$pc_dir" pkg-config --cflags --libs jdec10)
libdir=$(PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR="$pc_dir" pkg-config --variable=libdir jdec10)
# shellcheck disable=SC2086  # the flags are words
"$cc" -Wall -Werror -o "$out" "$source" $flags
got=$(LD_LIBRARY_PATH="$libdir" "$out")
case "$got" in
  "$expected"*) echo "ok: $got" ;;
  *) echo "expected \"$expected...\", got \"$got\"" >&2; exit 1 ;;
esac
