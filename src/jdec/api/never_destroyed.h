// Statics of the library that need a constructor or a destructor (a mutex, a condition variable,
// a container) are made here, once, in static storage, and never destroyed: the library has no
// exit-time destructor. One would run after exit() or ExitProcess has ended the other threads,
// and could wait for ever on a lock one of them held (winpthreads destroys mutexes and condition
// variables under a global lock). tests/jdec/exit-destructors.sh checks the objects for any.
#ifndef JDEC_NEVER_DESTROYED_H
#define JDEC_NEVER_DESTROYED_H

#include <new>

// The one T of this kind, made on first use (thread-safe), never destroyed. Each use names a
// type of its own, so that two uses never share an object.
template <class T>
T& never_destroyed() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* const made = new (storage) T;
  return *made;
}

#endif
