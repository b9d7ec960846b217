/* A host that loads the library with dlopen, as a host would, and decodes each picture named on
   the command line twice: on 8 threads and on one. The two reads must give the same status, the
   same warning count and the same bytes: threads never change what a host sees. The pictures are
   crafted ones, junk before a restart marker and DC predictors past the int range among them.
   The threads are forced through the test build's jdec_hook_force_threads where the library has
   it, else asked for with JDEC_THREADS (a cap, which the library reads inside each call). Usage:
   status_host LIBRARY PICTURE...; exit status 0 when every picture agreed, 1 otherwise. */
#define JDEC_DYNAMIC
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "jdec.h"

static jdInit_fn init;
static jdRead_fn read_picture;
static jdFree_fn release;
static jdErrorStr_fn error_text;
static void (*force_threads)(int threads);

static unsigned char* read_file(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* data = NULL;
  if (f == NULL) return NULL;
  if (fseek(f, 0, SEEK_END) == 0 && (*size = ftell(f)) > 0 && fseek(f, 0, SEEK_SET) == 0) {
    data = malloc((size_t)*size);
    if (data != NULL && fread(data, 1, (size_t)*size, f) != (size_t)*size) {
      free(data);
      data = NULL;
    }
  }
  fclose(f);
  return data;
}

struct Read {
  int32_t status, warnings;
  unsigned char* pixels; /* RGBA, null when the read gave no picture */
  size_t bytes;
};

/* One whole-image read of jpg with JDEC_THREADS set to threads. */
static struct Read decode(const unsigned char* jpg, long size, const char* threads) {
  struct Read r = {0, 0, NULL, 0};
  JD_PROPERTIES p;
  if (force_threads != NULL)
    force_threads(atoi(threads));
  else
    setenv("JDEC_THREADS", threads, 1);
  init(&p);
  p.JPGBytes = jpg;
  p.JPGSizeBytes = (int32_t)size;
  r.status = read_picture(&p, JD_BUFF_READPARAMS);
  if (r.status == JD_OK) {
    r.bytes = (size_t)p.JPGWidth * (size_t)p.JPGHeight * 4;
    r.pixels = calloc(r.bytes, 1);
    p.DIBBytes = r.pixels;
    p.DIBWidth = p.JPGWidth;
    p.DIBHeight = p.JPGHeight;
    p.DIBChannels = 4;
    p.DIBColor = JD_RGBA;
    p.DIBPadBytes = 0;
    r.status = r.pixels != NULL ? read_picture(&p, JD_BUFF_READWHOLEIMAGE) : JD_ERR_NO_MEMORY;
    r.warnings = p.Warnings;
  }
  release(&p);
  return r;
}

int main(int argc, char** argv) {
  void* library;
  int i, failed = 0;
  if (argc < 3) {
    fprintf(stderr, "usage: status_host LIBRARY PICTURE...\n");
    return 2;
  }
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "status_host: %s\n", dlerror());
    return 1;
  }
  *(void**)&init = dlsym(library, "jdInit");
  *(void**)&read_picture = dlsym(library, "jdRead");
  *(void**)&release = dlsym(library, "jdFree");
  *(void**)&error_text = dlsym(library, "jdErrorStr");
  *(void**)&force_threads = dlsym(library, "jdec_hook_force_threads");
  if (init == NULL || read_picture == NULL || release == NULL || error_text == NULL) {
    fprintf(stderr, "status_host: an entry point is missing from %s\n", argv[1]);
    return 1;
  }
  for (i = 2; i < argc; i++) {
    long size = 0;
    unsigned char* jpg = read_file(argv[i], &size);
    struct Read threads, one;
    int same;
    if (jpg == NULL) {
      fprintf(stderr, "%s: cannot be read\n", argv[i]);
      return 1;
    }
    threads = decode(jpg, size, "8");
    one = decode(jpg, size, "1");
    same = threads.status == one.status && threads.warnings == one.warnings && threads.bytes == one.bytes &&
           (threads.pixels == NULL || one.pixels == NULL || memcmp(threads.pixels, one.pixels, one.bytes) == 0);
    printf("%s: %s, %d warnings on one thread; %s\n", argv[i], error_text(one.status), one.warnings,
           same ? "the same with threads" : "DIFFERENT with threads");
    if (!same) {
      printf("  with threads: %s, %d warnings\n", error_text(threads.status), threads.warnings);
      failed = 1;
    }
    free(threads.pixels);
    free(one.pixels);
    free(jpg);
  }
  return failed;
}
