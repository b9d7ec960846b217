/* A host that watches the environment: with the getenv of getenv_watch.c preloaded, it loads the
   library with dlopen, reads a picture three times with JDEC_THREADS=8, waits, and checks that
   the reads used threads and that no thread but its own ever called getenv.
     environment_host LIBRARY PICTURE */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define JDEC_DYNAMIC
#include "jdec.h"

/* Counts the entries of /proc/self/task, one for each live thread, skipping the names that begin
   with a dot. The calling thread is among them, so a process without other threads gives 1; -1
   means the directory could not be opened. */
static int thread_count(void) {
  DIR* d = opendir("/proc/self/task");
  struct dirent* e;
  int n = 0;
  if (d == NULL) return -1;
  while ((e = readdir(d)) != NULL)
    if (e->d_name[0] != '.') n++;
  closedir(d);
  return n;
}

int main(int argc, char** argv) {
  /* Looked up at run time because the symbol exists only when the watching getenv is preloaded;
     null here ends the run with the usage message. */
  long (*other_threads)(char*, size_t) = (long (*)(char*, size_t))dlsym(RTLD_DEFAULT, "getenv_watch_other_threads");
  struct timespec pause = {0, 300 * 1000 * 1000};
  JD_PROPERTIES p;
  unsigned char *jpg, *dib;
  long size, calls;
  char name[64];
  int round, threads;
  FILE* f;
  void* lib;
  jdInit_fn init_fn;
  jdFree_fn free_fn;
  jdRead_fn read_fn;
  if (argc != 3 || other_threads == NULL) {
    fprintf(stderr, "usage: LD_PRELOAD=getenv_watch.so environment_host LIBRARY PICTURE\n");
    return 2;
  }
  /* Set before dlopen, while the host has started no thread, so the value is in place for the
     library's loading and for every read. */
  setenv("JDEC_THREADS", "8", 1);
  f = fopen(argv[2], "rb");
  if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) <= 0 || fseek(f, 0, SEEK_SET) != 0) return 2;
  jpg = malloc((size_t)size);
  if (jpg == NULL || fread(jpg, 1, (size_t)size, f) != (size_t)size) return 2;
  fclose(f);
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  init_fn = (jdInit_fn)dlsym(lib, "jdInit");
  free_fn = (jdFree_fn)dlsym(lib, "jdFree");
  read_fn = (jdRead_fn)dlsym(lib, "jdRead");
  if (init_fn == NULL || free_fn == NULL || read_fn == NULL) return 2;
  for (round = 0; round < 3; round++) {
    init_fn(&p);
    p.JPGBytes = jpg;
    p.JPGSizeBytes = (int32_t)size;
    if (read_fn(&p, JD_BUFF_READPARAMS) != JD_OK) return 2;
    /* Four bytes a pixel, matching DIBChannels 4 and no row padding: 640 x 480 takes 1,228,800
       bytes. */
    dib = malloc((size_t)p.JPGWidth * (size_t)p.JPGHeight * 4);
    if (dib == NULL) return 2;
    p.DIBBytes = dib;
    p.DIBWidth = p.JPGWidth;
    p.DIBHeight = p.JPGHeight;
    p.DIBChannels = 4;
    p.DIBColor = JD_RGBA;
    p.DIBPadBytes = 0;
    if (read_fn(&p, JD_BUFF_READWHOLEIMAGE) != JD_OK) {
      fprintf(stderr, "read %d failed\n", round);
      return 1;
    }
    free_fn(&p);
    free(dib);
  }
  /* Gives the library's threads 300 ms more in which a late getenv call would still be counted. */
  nanosleep(&pause, NULL);
  threads = thread_count();
  calls = other_threads(name, sizeof name);
  printf("%d threads; %ld getenv calls on them%s%s\n", threads, calls, calls > 0 ? ", the first: " : "",
         calls > 0 ? name : "");
  /* Without a second thread, a count of zero calls would prove nothing, so this fails the test
     before the count is judged. */
  if (threads < 2) {
    fprintf(stderr, "the reads took one thread: not banded\n");
    return 1;
  }
  return calls == 0 ? 0 : 1;
}
