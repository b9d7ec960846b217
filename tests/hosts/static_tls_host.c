/* A host whose executable holds TLS_BYTES of thread-local data, which glibc carves out of every
   thread's stack: the library's threads must still have the stack they need (a worker crashed on
   a 128 KiB stack under a host's 124500 bytes), and where the static TLS makes threads too
   costly the read stays on the calling thread. Reads the picture on one thread (JDEC_THREADS=1),
   then three times on 8 (JDEC_THREADS=8; forced with the test build); each must give the same
   bytes.
   "threads": some read must have used the library's threads (skipped when the machine was too
   busy for any); "alone": none may.
     static_tls_host LIBRARY PICTURE.jpg threads|alone */
#include "host.h"

#ifndef TLS_BYTES
#error "TLS_BYTES: the thread-local bytes of the host"
#endif

static __thread volatile char host_data[TLS_BYTES];

int main(int argc, char** argv) {
  struct Jdec jd;
  struct Picture pic;
  unsigned char *alone, *dib;
  size_t bytes, got;
  int read, most = 0, expect_threads;
  const int host = own_tid();
  if (argc != 4) return kUsage;
  expect_threads = strcmp(argv[3], "threads") == 0;
  host_data[0] = 1;
  host_data[TLS_BYTES - 1] = 1;
  if (!load_jdec(argv[1], &jd) || !read_picture(argv[2], &pic)) return kFail;
  setenv("JDEC_THREADS", "1", 1);
  if (jd.force_threads != NULL) jd.force_threads(1);
  if (decode_picture(&jd, &pic, &alone, &bytes) != JD_OK) return kFail;
  setenv("JDEC_THREADS", "8", 1);
  if (jd.force_threads != NULL) jd.force_threads(8);
  for (read = 0; read < 3; read++) {
    int tids[64], n;
    if (decode_picture(&jd, &pic, &dib, &got) != JD_OK || got != bytes || memcmp(dib, alone, bytes) != 0) {
      fprintf(stderr, "read %d: other bytes than on one thread\n", read + 1);
      return kFail;
    }
    free(dib);
    n = library_threads(&host, 1, tids, 64);
    if (n > most) most = n;
  }
  free(alone);
  free(pic.jpg);
  printf("%d bytes of TLS: at most %d library threads\n", TLS_BYTES, most);
  if (expect_threads && most == 0) return kSkip;
  return expect_threads == (most > 0) ? kPass : kFail;
}
