// How busy the machine is right now with other work, for the thread choice. One file per
// platform (busy_posix.cpp, ...).
#ifndef JDEC_BUSY_H
#define JDEC_BUSY_H

// The share (0..1) of the machine's cores that other threads keep busy at this moment: the
// threads ready to run, the caller left out, against the cores online. 0 where unknown.
double busy_share();

#endif
