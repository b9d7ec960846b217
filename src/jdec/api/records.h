// The table of the states jdRead has handed out, each under the address of the record that owns
// it. A state is reached only through its record's address, so a copied, stale or forged record
// never reaches freed or foreign memory, and jdInit never needs to read the record it is given.
// A state a call is using is marked busy; every other call on that record is then refused. One
// lock guards the table, since callers on several threads use the library at once; it is taken
// across fork(), so that a child never inherits it held. While the process ends (api/process.h)
// the calls that start a call (begin_read, take, take_address) give JD_ERR_BUSY, changing nothing,
// where a thread the exit ended was holding that lock. States are opaque here: the caller makes
// and releases them.
#ifndef JDEC_RECORDS_H
#define JDEC_RECORDS_H

#include <cstdint>

#include "jdec.h"

// Starts a jdRead call on p: marks p's address busy until records_end_read. JD_OK with *state
// p's own state, or null when it has none yet; a state left under p's address by an earlier
// record there (Private null) is handed back in *stale, for the caller to release.
// JD_ERR_BUSY while another call uses the address, JD_ERR_NOT_INITIALISED when Private is not
// the address's own state, JD_ERR_NO_MEMORY when the table cannot grow; all of them change
// nothing.
int32_t records_begin_read(JD_PROPERTIES* p, void** state, void** stale);

// Gives p, inside a call, its new state, and sets p->Private to it.
void records_attach(JD_PROPERTIES* p, void* state);

// Ends the call records_begin_read started.
void records_end_read(const JD_PROPERTIES* p);

// For jdFree: takes p's own state out of the table and sets Private to null; JD_OK with *state
// null when the record holds none. JD_ERR_BUSY or JD_ERR_NOT_INITIALISED (Private is not the
// address's own state) change nothing.
int32_t records_take(JD_PROPERTIES* p, void** state);

// For jdInit: takes whatever state is kept under p's address out of the table, without reading
// the record (null when none). JD_ERR_BUSY changes nothing.
int32_t records_take_address(const JD_PROPERTIES* p, void** state);

#endif
