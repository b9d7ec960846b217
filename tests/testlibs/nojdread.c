/* A library with every entry point but jdRead. Its jdInit writes "nojdread: jdInit ran" to
 * stderr, so a test can tell that it ran before the program stopped. */
#include <stdio.h>
#include <string.h>

#include "jdec.h"

JDEXPORT int32_t JDAPI jdInit(JD_PROPERTIES* p) {
  fputs("nojdread: jdInit ran\n", stderr);
  fflush(stderr);
  if (p == NULL) return JD_ERR_NULL_RECORD;
  memset(p, 0, sizeof *p);
  p->Size = sizeof *p;
  return JD_OK;
}

JDEXPORT int32_t JDAPI jdFree(JD_PROPERTIES* p) { return p == NULL ? JD_ERR_NULL_RECORD : JD_OK; }

JDEXPORT int32_t JDAPI jdWrite(JD_PROPERTIES* p, int32_t operation) {
  (void)p;
  (void)operation;
  return JD_ERR_NOT_SUPPORTED;
}

JDEXPORT const char* JDAPI jdGetLibVersion(void) { return "libjdec10 test library (no jdRead)"; }

JDEXPORT const char* JDAPI jdErrorStr(int32_t status) {
  (void)status;
  return "test library status";
}
