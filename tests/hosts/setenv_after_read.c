/* A host that edits its environment after a read, as any host may between calls: the library's
   threads must not be reading it then. Decodes the picture, then calls setenv and unsetenv
   `edits` times, each setenv a new name (so the environment grows and moves).
     setenv_after_read LIBRARY PICTURE.jpg EDITS */
#include "host.h"

int main(int argc, char** argv) {
  struct Jdec jd;
  struct Picture pic;
  unsigned char* dib;
  size_t bytes;
  char name[32], value[32];
  int edits, i;
  if (argc != 4 || (edits = atoi(argv[3])) <= 0) return kUsage;
  if (!load_jdec(argv[1], &jd) || !read_picture(argv[2], &pic)) return kFail;
  if (jd.force_threads != NULL) jd.force_threads(8);
  if (decode_picture(&jd, &pic, &dib, &bytes) != JD_OK) return kFail;
  for (i = 0; i < edits; i++) {
    snprintf(name, sizeof name, "JDEC_HOST_EDIT_%d", i);
    snprintf(value, sizeof value, "%d", i);
    if (i % 7 == 6)
      unsetenv(name);
    else if (setenv(name, value, 1) != 0)
      return kFail;
  }
  free(dib);
  free(pic.jpg);
  return kPass;
}
