/* A picture file read whole into memory, for the host programs here and tests/jdec/header_host.c.
   C, standard library alone. */
#ifndef JDEC_PICTURE_FILE_H
#define JDEC_PICTURE_FILE_H

#include <stdio.h>
#include <stdlib.h>

struct Picture {
  unsigned char* jpg;
  long size;
};

/* The file at path into pic->jpg (malloc'd, the caller frees it) and pic->size; 0, with a
   message, when it cannot be read. */
static inline int read_picture(const char* path, struct Picture* pic) {
  FILE* f = fopen(path, "rb");
  pic->jpg = NULL;
  if (f == NULL) return 0;
  if (fseek(f, 0, SEEK_END) == 0 && (pic->size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
    pic->jpg = malloc((size_t)pic->size);
    if (pic->jpg != NULL && fread(pic->jpg, 1, (size_t)pic->size, f) != (size_t)pic->size) {
      free(pic->jpg);
      pic->jpg = NULL;
    }
  }
  fclose(f);
  if (pic->jpg == NULL) fprintf(stderr, "%s: cannot be read\n", path);
  return pic->jpg != NULL;
}

#endif
