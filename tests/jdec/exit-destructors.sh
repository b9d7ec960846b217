#!/usr/bin/env bash
# Fails when one of the library's own objects registers a function to run at exit: a static with
# a destructor (which the compiler registers with __cxa_atexit, or atexit on mingw-w64), or an
# explicit atexit / _onexit / at_quick_exit. No static of the library may be destroyed at exit:
# the destructor could wait for a lock that a thread the exit ended holds.
#   exit-destructors.sh NM OBJECT...   (an argument may hold several, separated by ';', as CMake
#                                       lists them)
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: exit-destructors.sh NM OBJECT..." >&2; exit 2; }
nm=$1
shift
IFS=';' read -r -a objects <<< "$*"
registrations='^_?(atexit|_onexit|onexit|at_quick_exit|__cxa_atexit|__cxa_thread_atexit|__cxa_thread_atexit_impl|__dso_handle)$'
status=0
for object in "${objects[@]}"; do
  symbols=$("$nm" --undefined-only --format=posix "$object") || { echo "$nm could not read $object" >&2; exit 1; }
  found=$(printf '%s\n' "$symbols" | awk '{print $1}' | grep -E "$registrations" || true)
  if [ -n "$found" ]; then
    echo "$(basename "$object") registers code to run at exit:" $found >&2
    status=1
  fi
done
[ $status -ne 0 ] || echo "${#objects[@]} objects: none registers code to run at exit"
exit $status
