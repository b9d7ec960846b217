#!/usr/bin/env bash
# Checks a built exe or DLL with objdump: every DLL it imports is one of Windows' own, and, with
# --exports NAME..., it exports exactly those names.
#   check-pe.sh FILE [--exports NAME...]
set -euo pipefail
file=$1
shift
dump=$(i686-w64-mingw32-objdump -p "$file")
allowed='^(kernel32|user32|gdi32|msvcrt|advapi32|shell32|ole32|ws2_32)\.dll$'
status=0
imports=$(printf '%s\n' "$dump" | sed -n 's/^\s*DLL Name: //p')
[ -n "$imports" ] || { echo "$file: no import table" >&2; exit 1; }
while read -r dll; do
  if ! printf '%s\n' "$dll" | tr 'A-Z' 'a-z' | grep -Eq "$allowed"; then
    echo "$file imports $dll, which is not a system DLL" >&2
    status=1
  fi
done <<< "$imports"
if [ "${1:-}" = "--exports" ]; then
  shift
  want=$(printf '%s\n' "$@" | sort)
  got=$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^\s*\[ *[0-9]*\] //p' | sort)
  if [ "$got" != "$want" ]; then
    echo "$file exports:" $got "; expected:" $want >&2
    status=1
  fi
fi
[ $status -ne 0 ] || echo "$file: imports" $imports "- ok"
exit $status
