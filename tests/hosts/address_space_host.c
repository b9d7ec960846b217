/* Under an address-space limit (RLIMIT_AS, as `ulimit -v` sets it) a read leaves the host the
   room it had: after one read of the picture, on one thread or on up to 8 (forced with the test
   build), a host allocation of MIB MiB must succeed, and so must four new host threads' own
   first allocations. Each library thread costs the address space its stack and the malloc arena
   glibc makes for it (64 MiB on 64-bit): the library starts threads only where that leaves the
   room.
     address_space_host LIBRARY PICTURE.jpg LIMIT_KIB MIB 1|8 */
#include "host.h"

#include <pthread.h>
#include <sys/resource.h>

static long vm_size_kib(void) {
  char line[128];
  long kib = -1;
  FILE* f = fopen("/proc/self/status", "r");
  if (f == NULL) return -1;
  while (fgets(line, sizeof line, f) != NULL)
    if (sscanf(line, "VmSize: %ld", &kib) == 1) break;
  fclose(f);
  return kib;
}

static void* allocate(void* unused) {
  void* p = malloc(1 << 20);
  (void)unused;
  if (p != NULL) memset(p, 1, 1 << 20);
  free(p);
  return p != NULL ? (void*)1 : NULL;
}

int main(int argc, char** argv) {
  struct Jdec jd;
  struct Picture pic;
  struct rlimit limit;
  unsigned char *dib, *big;
  size_t bytes;
  long limit_kib, mib;
  int threads, i, tids[64], library, host = own_tid(), ok = 1;
  pthread_t t[4];
  if (argc != 6 || (limit_kib = atol(argv[3])) <= 0 || (mib = atol(argv[4])) <= 0) return kUsage;
  threads = atoi(argv[5]);
  limit.rlim_cur = limit.rlim_max = (rlim_t)limit_kib * 1024;
  if (setrlimit(RLIMIT_AS, &limit) != 0) return kFail;
  if (!load_jdec(argv[1], &jd) || !read_picture(argv[2], &pic)) return kFail;
  if (threads == 1) setenv("JDEC_THREADS", "1", 1);
  if (jd.force_threads != NULL) jd.force_threads(threads);
  if (decode_picture(&jd, &pic, &dib, &bytes) != JD_OK) {
    fprintf(stderr, "the read failed\n");
    return kFail;
  }
  library = library_threads(&host, 1, tids, 64);
  printf("limit %ld KiB, %d thread(s) asked: %d library threads, VmSize %ld KiB after the read\n", limit_kib, threads,
         library, vm_size_kib());
  big = malloc((size_t)mib << 20);
  if (big == NULL) {
    fprintf(stderr, "malloc(%ld MiB) after the read failed\n", mib);
    ok = 0;
  }
  free(big);
  for (i = 0; i < 4; i++)
    if (pthread_create(&t[i], NULL, allocate, NULL) != 0) {
      fprintf(stderr, "host thread %d could not start\n", i);
      return kFail;
    }
  for (i = 0; i < 4; i++) {
    void* got = NULL;
    pthread_join(t[i], &got);
    if (got == NULL) {
      fprintf(stderr, "host thread %d could not allocate\n", i);
      ok = 0;
    }
  }
  free(dib);
  free(pic.jpg);
  return ok ? kPass : kFail;
}
