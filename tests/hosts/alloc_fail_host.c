/* A host whose allocations fail: every allocation call from the N-th on, counted from just
   before its first jdInit, fails during the process's first banded read (8 threads forced with
   JDEC_THREADS=8), through the LD_PRELOAD allocator failing_alloc.c. The library is loaded with
   dlopen, as a host program does, so its modules' thread-local storage is the kind glibc makes
   lazily. Each N runs in a fresh process: the read must give JD_OK with the one-thread bytes or
   JD_ERR_NO_MEMORY, and the next read, with allocation working again, the one-thread bytes.
     alloc_fail_host LIBRARY PRELOAD PICTURE     sweeps N over the first read's allocations
     alloc_fail_host --child LIBRARY PICTURE N HASH WIDTH HEIGHT   one process (N 0: none
       fails; WIDTH 0: the size from a header read first, printed) */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#define JDEC_DYNAMIC
#include "jdec.h"

enum { kChildOk = 0, kChildNoMemory = 10, kChildWrong = 20 };
/* Runs beyond this many are spread evenly over the read's allocations. The sweep goes a quarter
   past the unfailed read's count, since a read that meets a failure makes other calls. */
enum { kMaxRuns = 600 };

static jdInit_fn init_fn;
static jdFree_fn free_fn;
static jdRead_fn read_fn;
static jdErrorStr_fn error_fn;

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

static uint64_t fnv1a(const unsigned char* bytes, size_t size) {
  uint64_t h = 14695981039346656037ull;
  size_t i;
  for (i = 0; i < size; i++) h = (h ^ bytes[i]) * 1099511628211ull;
  return h;
}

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

/* jdInit, the header and the whole image of jpg into dib (RGBA); the first failing status. */
static int32_t read_picture(JD_PROPERTIES* p, int initialise, const unsigned char* jpg, long size,
                            unsigned char* dib, int width, int height) {
  int32_t status = initialise ? init_fn(p) : JD_OK;
  if (status != JD_OK) return status;
  p->JPGBytes = (unsigned char*)jpg;
  p->JPGSizeBytes = (int32_t)size;
  status = read_fn(p, JD_BUFF_READPARAMS);
  if (status != JD_OK) return status;
  if (width > 0 && (p->JPGWidth != width || p->JPGHeight != height)) return JD_ERR_INTERNAL;
  p->DIBBytes = dib;
  p->DIBWidth = p->JPGWidth;
  p->DIBHeight = p->JPGHeight;
  p->DIBChannels = 4;
  p->DIBColor = JD_RGBA;
  p->DIBPadBytes = 0;
  return read_fn(p, JD_BUFF_READWHOLEIMAGE);
}

static int child(const char* library, const char* picture, long n, uint64_t expected, int width, int height) {
  void (*arm)(long) = (void (*)(long))dlsym(RTLD_DEFAULT, "failing_alloc_arm");
  long (*disarm)(void) = (long (*)(void))dlsym(RTLD_DEFAULT, "failing_alloc_disarm");
  long size = 0, calls;
  unsigned char* jpg = read_file(picture, &size);
  void* lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
  JD_PROPERTIES probe, p;
  unsigned char *first, *later;
  size_t bytes;
  int32_t status, later_status;
  int initialised, threads;
  if (arm == NULL || disarm == NULL) {
    fprintf(stderr, "the failing allocator is not preloaded\n");
    return kChildWrong;
  }
  if (jpg == NULL || lib == NULL) {
    fprintf(stderr, "%s\n", jpg == NULL ? "the picture cannot be read" : dlerror());
    return kChildWrong;
  }
  init_fn = (jdInit_fn)dlsym(lib, "jdInit");
  free_fn = (jdFree_fn)dlsym(lib, "jdFree");
  read_fn = (jdRead_fn)dlsym(lib, "jdRead");
  error_fn = (jdErrorStr_fn)dlsym(lib, "jdErrorStr");
  if (init_fn == NULL || free_fn == NULL || read_fn == NULL || error_fn == NULL) {
    fprintf(stderr, "an entry point is missing\n");
    return kChildWrong;
  }
  /* The buffers are the host's own, allocated before anything fails. */
  if (width == 0) {
    if (read_picture(&probe, 1, jpg, size, NULL, 0, 0) != JD_ERR_BAD_DIB) {
      fprintf(stderr, "the header read failed\n");
      return kChildWrong;
    }
    width = probe.JPGWidth;
    height = probe.JPGHeight;
    free_fn(&probe);
  }
  bytes = (size_t)width * (size_t)height * 4;
  first = malloc(bytes);
  later = malloc(bytes);
  if (first == NULL || later == NULL) return kChildWrong;
  memset(first, 0, bytes);
  memset(later, 0, bytes);

  arm(n);
  status = read_picture(&p, 1, jpg, size, first, width, height);
  calls = disarm();
  initialised = status != JD_ERR_NO_MEMORY || p.Size == sizeof p;
  threads = thread_count();
  later_status = read_picture(&p, !initialised, jpg, size, later, width, height);
  printf("%" PRIu64 " %ld %d %d %d\n", fnv1a(later, bytes), calls, threads, width, height);
  if (status != JD_OK && status != JD_ERR_NO_MEMORY) {
    fprintf(stderr, "N %ld: the read gave %d: %s\n", n, status, error_fn(status));
    return kChildWrong;
  }
  if (status == JD_OK && expected != 0 && fnv1a(first, bytes) != expected) {
    fprintf(stderr, "N %ld: the read's bytes differ from one thread's\n", n);
    return kChildWrong;
  }
  if (later_status != JD_OK || (expected != 0 && fnv1a(later, bytes) != expected)) {
    fprintf(stderr, "N %ld: the later read gave %d (%s)%s\n", n, later_status, error_fn(later_status),
            later_status == JD_OK ? " with other bytes" : "");
    return kChildWrong;
  }
  free_fn(&p);
  return status == JD_OK ? kChildOk : kChildNoMemory;
}

/* Runs this program's child for N with `threads` forced, the preload set; its exit code, or
   256 + the signal that ended it. Its first output line goes to line. */
static int run_child(const char* self, const char* library, const char* preload, const char* picture,
                     long n, uint64_t expected, const char* threads, const int size[2], char* line,
                     size_t line_size) {
  char n_text[32], hash_text[32], width_text[16], height_text[16];
  int out[2], status = 0;
  pid_t pid;
  FILE* from;
  snprintf(n_text, sizeof n_text, "%ld", n);
  snprintf(hash_text, sizeof hash_text, "%" PRIu64, expected);
  snprintf(width_text, sizeof width_text, "%d", size[0]);
  snprintf(height_text, sizeof height_text, "%d", size[1]);
  if (pipe(out) != 0) return -1;
  pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    setenv("LD_PRELOAD", preload, 1);
    setenv("JDEC_THREADS", threads, 1);
    execl(self, self, "--child", library, picture, n_text, hash_text, width_text, height_text, (char*)NULL);
    _exit(127);
  }
  close(out[1]);
  from = fdopen(out[0], "r");
  line[0] = '\0';
  if (from == NULL || fgets(line, (int)line_size, from) == NULL) line[0] = '\0';
  if (from != NULL) fclose(from);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 256 + WTERMSIG(status);
}

int main(int argc, char** argv) {
  char line[256];
  uint64_t expected = 0;
  long calls = 0, n, last, step, ok = 0, no_memory = 0, wrong = 0, runs = 0;
  int threads = 0, code, size[2] = {0, 0};
  if (argc == 8 && strcmp(argv[1], "--child") == 0)
    return child(argv[2], argv[3], strtol(argv[4], NULL, 10), strtoull(argv[5], NULL, 10), atoi(argv[6]),
                 atoi(argv[7]));
  if (argc != 4) {
    fprintf(stderr, "usage: alloc_fail_host LIBRARY PRELOAD PICTURE\n");
    return 2;
  }
  code = run_child(argv[0], argv[1], argv[2], argv[3], 0, 0, "1", size, line, sizeof line);
  if (code != kChildOk || sscanf(line, "%" SCNu64 " %*d %*d %d %d", &expected, &size[0], &size[1]) != 3) {
    fprintf(stderr, "the one-thread read failed (%d)\n", code);
    return 1;
  }
  code = run_child(argv[0], argv[1], argv[2], argv[3], 0, expected, "8", size, line, sizeof line);
  if (code != kChildOk || sscanf(line, "%*s %ld %d", &calls, &threads) != 2) {
    fprintf(stderr, "the banded read failed (%d)\n", code);
    return 1;
  }
  if (threads < 2) {
    fprintf(stderr, "the read took %d thread: not banded\n", threads);
    return 1;
  }
  printf("the first banded read makes %ld allocation calls and leaves %d threads\n", calls, threads);
  last = calls + calls / 4 + 2;
  step = last / kMaxRuns + 1;
  for (n = 1; n <= last; n += step, runs++) {
    code = run_child(argv[0], argv[1], argv[2], argv[3], n, expected, "8", size, line, sizeof line);
    if (code == kChildOk)
      ok++;
    else if (code == kChildNoMemory)
      no_memory++;
    else {
      wrong++;
      if (code >= 256)
        printf("N %ld: killed by signal %d\n", n, code - 256);
      else if (code != kChildWrong)
        printf("N %ld: exit status %d\n", n, code);
    }
  }
  printf("%ld runs (N 1 to %ld, every %ld): %ld JD_OK, %ld JD_ERR_NO_MEMORY, %ld other\n", runs, last, step, ok,
         no_memory, wrong);
  if (ok == 0) printf("no run reached JD_OK: the sweep did not pass the read's last allocation\n");
  return wrong == 0 && ok > 0 ? 0 : 1;
}
