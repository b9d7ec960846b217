/* A library that another test library needs and the tests leave out: loading that one must name
 * this as the missing dependency. */
#include "jdec.h"

JDEXPORT int jdec_gone_value(void) { return 1; }
