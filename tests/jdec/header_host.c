/* A plain C host of the library, written against jdec.h alone (files are read with
   tests/hosts/picture_file.h) and following the header's own first lines: each file named on the
   command line is read into memory, decoded into RGBA rows of a malloc'd (so uninitialised)
   buffer and released. Every byte of the picture is then looked at, so that a memory checker sees
   any row the library left unwritten. Exit status 0 when every file decoded (damaged ones with a
   warning count), 1 otherwise. */
#include <stdio.h>
#include <stdlib.h>

#include "jdec.h"
#include "picture_file.h"

static int decode_file(const char* path) {
  struct Picture pic;
  JD_PROPERTIES p;
  int32_t status;
  size_t bytes, i;
  unsigned sum = 0;
  if (!read_picture(path, &pic)) return 0;
  jdInit(&p);
  p.JPGBytes = pic.jpg;
  p.JPGSizeBytes = (int32_t)pic.size;
  status = jdRead(&p, JD_BUFF_READPARAMS);
  if (status != JD_OK) {
    fprintf(stderr, "%s: %s\n", path, jdErrorStr(status));
    jdFree(&p);
    free(pic.jpg);
    return 0;
  }
  bytes = (size_t)p.JPGWidth * (size_t)p.JPGHeight * 4;
  p.DIBBytes = malloc(bytes);
  p.DIBWidth = p.JPGWidth;
  p.DIBHeight = p.JPGHeight;
  p.DIBChannels = 4;
  p.DIBColor = JD_RGBA;
  p.DIBPadBytes = 0;
  status = p.DIBBytes != NULL ? jdRead(&p, JD_BUFF_READWHOLEIMAGE) : JD_ERR_NO_MEMORY;
  if (status >= 0) {
    for (i = 0; i < bytes; i++) sum += p.DIBBytes[i];
    /* A branch on every byte: uninitialised ones are reported here. */
    printf("%s: %d x %d, %s (%s)\n", path, p.JPGWidth, p.JPGHeight, jdErrorStr(status),
           sum % 2 ? "odd" : "even");
  } else {
    fprintf(stderr, "%s: %s\n", path, jdErrorStr(status));
  }
  free(p.DIBBytes);
  if (jdFree(&p) != JD_OK) status = JD_ERR_INTERNAL;
  free(pic.jpg);
  return status >= 0;
}

int main(int argc, char** argv) {
  int ok = 1, i;
  for (i = 1; i < argc; i++) ok &= decode_file(argv[i]);
  return ok ? 0 : 1;
}
