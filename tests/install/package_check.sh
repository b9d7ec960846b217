#!/bin/sh
# package_check.sh CPACK CPACK_CONFIG DIR VERSION BINDIR LIBDIR INCLUDEDIR MANDIR
# Makes the Debian package into DIR, checks its name, fields and file list (the install layout's
# folders under /usr), and unpacks it into DIR/root for the installed-program tests.
set -eu
cpack=$1 config=$2 dir=$3 version=$4 bindir=$5 libdir=$6 includedir=$7 mandir=$8
rm -rf "$dir"
mkdir -p "$dir"
"$cpack" -G DEB --config "$config" -B "$dir" >"$dir/cpack.log" 2>&1 || { cat "$dir/cpack.log" >&2; exit 1; }
arch=$(dpkg --print-architecture)
deb="$dir/jpgtest_${version}_${arch}.deb"
[ -f "$deb" ] || { echo "no $deb; cpack made: $(ls "$dir")" >&2; exit 1; }

fail=0
field() { dpkg-deb -f "$deb" "$1"; }
expect() {  # what, got, wanted
  if [ "$2" != "$3" ]; then echo "$1: got \"$2\", wanted \"$3\"" >&2; fail=1; fi
}
expect Package "$(field Package)" jpgtest
expect Version "$(field Version)" "$version"
expect Architecture "$(field Architecture)" "$arch"
# Found by dpkg-shlibdeps from what the program and the library link (libjpeg62-turbo for the
# program's own check decode: the library carries its own libjpeg-turbo).
for dep in libjpeg62-turbo libx11-6 libxext6 libc6; do
  case ", $(field Depends)," in
    *", $dep "*|*", $dep,"*) ;;
    *) echo "Depends lacks $dep: $(field Depends)" >&2; fail=1 ;;
  esac
done
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort | tr '\n' ' ')
wanted=$(printf '%s\n' "./usr/$bindir/jpgtest" "./usr/$includedir/jdec.h" "./usr/$libdir/libjdec10.so" \
  "./usr/$libdir/pkgconfig/jdec10.pc" "./usr/$mandir/man1/jpgtest.1" | sort | tr '\n' ' ')
expect files "$files" "$wanted"
dpkg-deb -x "$deb" "$dir/root"
if readelf -d "$dir/root/usr/$libdir/libjdec10.so" | grep -q 'NEEDED.*libjpeg'; then
  echo "libjdec10.so needs the system's libjpeg: $(readelf -d "$dir/root/usr/$libdir/libjdec10.so" | grep NEEDED)" >&2
  fail=1
fi
exit $fail
