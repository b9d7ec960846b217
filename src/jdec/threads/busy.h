// How busy the machine is right now with other work, for the thread choice (cost_busy_share
// makes the read's share of it). One file per platform (busy_posix.cpp, ...).
#ifndef JDEC_BUSY_H
#define JDEC_BUSY_H

// The threads ready to run at this moment besides the caller, and the cores online; false
// where unknown.
bool busy_threads(int* others, int* online);

#endif
