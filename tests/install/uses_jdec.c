/* Built against the installed jdec.h and libjdec10.so through jdec10.pc: prints the library's
   version after a record's jdInit and jdFree. */
#include <stdio.h>

#include "jdec.h"

int main(void) {
  JD_PROPERTIES props;
  if (jdInit(&props) != JD_OK) return 1;
  printf("%s\n", jdGetLibVersion());
  return jdFree(&props) == JD_OK ? 0 : 1;
}
