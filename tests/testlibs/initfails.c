/* A library whose jdInit always fails with -77; jdFree counts its calls in jdfree_calls. */
#include "jdec.h"

JDEXPORT int jdfree_calls = 0;

JDEXPORT int32_t jdInit(JD_PROPERTIES* p) {
  (void)p;
  return -77;
}

JDEXPORT int32_t jdFree(JD_PROPERTIES* p) {
  (void)p;
  ++jdfree_calls;
  return JD_OK;
}

JDEXPORT int32_t jdRead(JD_PROPERTIES* p, int32_t operation) {
  (void)p;
  (void)operation;
  return JD_ERR_NOT_INITIALISED;
}

JDEXPORT int32_t jdWrite(JD_PROPERTIES* p, int32_t operation) {
  (void)p;
  (void)operation;
  return JD_ERR_NOT_SUPPORTED;
}

JDEXPORT const char* jdGetLibVersion(void) { return "libjdec10 test library (jdInit fails)"; }

JDEXPORT const char* jdErrorStr(int32_t status) {
  (void)status;
  return "test library status";
}
