/* A library whose jdInit always fails with -77; jdFree counts its calls in jdfree_calls. */
#include "jdec.h"

JDEXPORT int jdfree_calls = 0;

JDEXPORT int32_t JDAPI jdInit(JD_PROPERTIES* p) {
  (void)p;
  return -77;
}

JDEXPORT int32_t JDAPI jdFree(JD_PROPERTIES* p) {
  (void)p;
  ++jdfree_calls;
  return JD_OK;
}

JDEXPORT int32_t JDAPI jdRead(JD_PROPERTIES* p, int32_t operation) {
  (void)p;
  (void)operation;
  return JD_ERR_NOT_INITIALISED;
}

JDEXPORT int32_t JDAPI jdWrite(JD_PROPERTIES* p, int32_t operation) {
  (void)p;
  (void)operation;
  return JD_ERR_NOT_SUPPORTED;
}

JDEXPORT const char* JDAPI jdGetLibVersion(void) { return "libjdec10 test library (jdInit fails)"; }

JDEXPORT const char* JDAPI jdErrorStr(int32_t status) {
  (void)status;
  return "test library status";
}
