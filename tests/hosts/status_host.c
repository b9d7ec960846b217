/* A host that loads the library with dlopen, as a host would, and decodes each picture named on
   the command line twice: on 8 threads and on one. The two reads must give the same status, the
   same warning count and the same bytes: threads never change what a host sees. The pictures are
   crafted ones, junk before a restart marker and DC predictors past the int range among them.
   The threads are forced through the test build's jdec_hook_force_threads where the library has
   it, else asked for with JDEC_THREADS (a cap, which the library reads inside each call). Usage:
   status_host LIBRARY PICTURE...; exit status 0 when every picture agreed, 1 otherwise. */
#include "host.h"

static struct Jdec jd;

struct Read {
  int32_t status, warnings;
  unsigned char* pixels; /* RGBA, null when the read gave no picture */
  size_t bytes;
};

/* One whole-image read of the picture on `threads` threads. */
static struct Read decode(const struct Picture* pic, const char* threads) {
  struct Read r = {0, 0, NULL, 0};
  JD_PROPERTIES p;
  if (jd.force_threads != NULL)
    jd.force_threads(atoi(threads));
  else
    setenv("JDEC_THREADS", threads, 1);
  jd.jdInit(&p);
  p.JPGBytes = pic->jpg;
  p.JPGSizeBytes = (int32_t)pic->size;
  r.status = jd.jdRead(&p, JD_BUFF_READPARAMS);
  if (r.status == JD_OK) {
    r.bytes = (size_t)p.JPGWidth * (size_t)p.JPGHeight * 4;
    r.pixels = calloc(r.bytes, 1);
    p.DIBBytes = r.pixels;
    p.DIBWidth = p.JPGWidth;
    p.DIBHeight = p.JPGHeight;
    p.DIBChannels = 4;
    p.DIBColor = JD_RGBA;
    p.DIBPadBytes = 0;
    r.status = r.pixels != NULL ? jd.jdRead(&p, JD_BUFF_READWHOLEIMAGE) : JD_ERR_NO_MEMORY;
    r.warnings = p.Warnings;
  }
  jd.jdFree(&p);
  return r;
}

int main(int argc, char** argv) {
  int i, failed = 0;
  if (argc < 3) {
    fprintf(stderr, "usage: status_host LIBRARY PICTURE...\n");
    return 2;
  }
  if (!load_jdec(argv[1], &jd) || jd.jdErrorStr == NULL) {
    fprintf(stderr, "status_host: %s cannot be loaded, or an entry point is missing\n", argv[1]);
    return 1;
  }
  for (i = 2; i < argc; i++) {
    struct Picture pic;
    struct Read threads, one;
    int same;
    if (!read_picture(argv[i], &pic)) return 1;
    threads = decode(&pic, "8");
    one = decode(&pic, "1");
    same = threads.status == one.status && threads.warnings == one.warnings && threads.bytes == one.bytes &&
           (threads.pixels == NULL || one.pixels == NULL || memcmp(threads.pixels, one.pixels, one.bytes) == 0);
    printf("%s: %s, %d warnings on one thread; %s\n", argv[i], jd.jdErrorStr(one.status), one.warnings,
           same ? "the same with threads" : "DIFFERENT with threads");
    if (!same) {
      printf("  with threads: %s, %d warnings\n", jd.jdErrorStr(threads.status), threads.warnings);
      failed = 1;
    }
    free(threads.pixels);
    free(one.pixels);
    free(pic.jpg);
  }
  return failed;
}
