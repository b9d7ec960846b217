/* A host that watches the environment: with the getenv of getenv_watch.c preloaded, it loads the
   library with dlopen, reads a picture three times with JDEC_THREADS=8, waits, and checks that
   the reads used threads and that no thread but its own ever called getenv.
     environment_host LIBRARY PICTURE */
#include "host.h"

#include <time.h>

int main(int argc, char** argv) {
  long (*other_threads)(char*, size_t) = (long (*)(char*, size_t))dlsym(RTLD_DEFAULT, "getenv_watch_other_threads");
  struct timespec pause = {0, 300 * 1000 * 1000};
  struct Jdec jd;
  struct Picture pic;
  unsigned char* dib;
  size_t bytes;
  long calls;
  char name[64];
  int round, threads;
  if (argc != 3 || other_threads == NULL) {
    fprintf(stderr, "usage: LD_PRELOAD=getenv_watch.so environment_host LIBRARY PICTURE\n");
    return 2;
  }
  setenv("JDEC_THREADS", "8", 1);
  if (!read_picture(argv[2], &pic) || !load_jdec(argv[1], &jd)) return 2;
  for (round = 0; round < 3; round++) {
    const int32_t status = decode_picture(&jd, &pic, &dib, &bytes);
    free(dib);
    if (status != JD_OK) {
      fprintf(stderr, "read %d failed\n", round);
      return 1;
    }
  }
  nanosleep(&pause, NULL);
  threads = process_threads(NULL, 0);
  calls = other_threads(name, sizeof name);
  printf("%d threads; %ld getenv calls on them%s%s\n", threads, calls, calls > 0 ? ", the first: " : "",
         calls > 0 ? name : "");
  if (threads < 2) {
    fprintf(stderr, "the reads took one thread: not banded\n");
    return 1;
  }
  return calls == 0 ? 0 : 1;
}
