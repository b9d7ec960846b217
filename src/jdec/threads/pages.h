// Whether a caller's output buffer is fresh memory, whose pages the read itself would fault in
// (and the kernel zero) on the first write. One file per platform (pages_posix.cpp, ...).
#ifndef JDEC_PAGES_H
#define JDEC_PAGES_H

#include <cstddef>

// True when some of the first, middle and last pages of [data, data + bytes) are not in
// memory yet; false when all are, or where that cannot be told.
bool pages_look_fresh(const void* data, size_t bytes);

#endif
