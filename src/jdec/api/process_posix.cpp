/*
 * Constantly answers false, so lock_for_call always waits for the table's lock here.
 */
#include "api/process.h"

bool process_ending() { return false; }
