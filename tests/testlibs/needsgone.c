/* A decoder library that needs libjdec_gone (gone.c), which the tests do not put beside it: its
 * load fails for a missing dependency, though the file itself is a sound library. */
#include <stddef.h>

#include "jdec.h"

int jdec_gone_value(void);

JDEXPORT int32_t JDAPI jdInit(JD_PROPERTIES* p) { return p != NULL && jdec_gone_value() == 1 ? JD_OK : JD_ERR_NULL_RECORD; }
JDEXPORT int32_t JDAPI jdFree(JD_PROPERTIES* p) { return p == NULL ? JD_ERR_NULL_RECORD : JD_OK; }
JDEXPORT int32_t JDAPI jdRead(JD_PROPERTIES* p, int32_t operation) { return p == NULL || operation < 0 ? JD_ERR_NULL_RECORD : JD_ERR_NOT_SUPPORTED; }
JDEXPORT int32_t JDAPI jdWrite(JD_PROPERTIES* p, int32_t operation) { return p == NULL || operation < 0 ? JD_ERR_NULL_RECORD : JD_ERR_NOT_SUPPORTED; }
JDEXPORT const char* JDAPI jdGetLibVersion(void) { return "libjdec10 test library (needs a missing library)"; }
JDEXPORT const char* JDAPI jdErrorStr(int32_t status) { return status == 0 ? "Success." : "test library status"; }
