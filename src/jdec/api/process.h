// Whether the process is ending: on Windows, once ExitProcess (or exit() after the exe's atexit
// list) has ended every other thread and the DLLs get DLL_PROCESS_DETACH. A lock another thread
// held then stays held for ever, so a call made then (from a host DLL's DllMain or static
// destructors) takes no lock it could wait for: it never touches the thread pool, and gives up
// where the record table's lock is held. Never on Linux, where exit() leaves the threads running.
#ifndef JDEC_PROCESS_H
#define JDEC_PROCESS_H

bool process_ending();

#endif
