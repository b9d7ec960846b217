/* What every host program here shares: the library loaded with dlopen by path, as a host loads
   it, a picture file read and decoded whole, and the process's threads as /proc shows them. The
   library's threads are the process's threads that the host did not make. C, against jdec.h
   alone. */
#ifndef JDEC_HOST_H
#define JDEC_HOST_H

#define _GNU_SOURCE
#define JDEC_DYNAMIC
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "jdec.h"

/* The library given is loaded with dlopen; the test build (tests/hosts/hook.cpp) also lets a
   host force reads onto threads. */

/* Exit statuses: ctest reads kSkip as "skipped". */
enum { kPass = 0, kFail = 1, kUsage = 2, kSkip = 77 };

struct Jdec {
#define JD_FIELD(name, result, params) name##_fn name;
  JD_ENTRY_POINTS(JD_FIELD)
#undef JD_FIELD
  void (*force_threads)(int threads); /* the test build's jdec_hook_force_threads, or null */
};

static inline int load_jdec(const char* path, struct Jdec* jd) {
  void* library = dlopen(path, RTLD_NOW);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 0;
  }
#define JD_LOOKUP(name, result, params) *(void**)&jd->name = dlsym(library, #name);
  JD_ENTRY_POINTS(JD_LOOKUP)
#undef JD_LOOKUP
  *(void**)&jd->force_threads = dlsym(library, "jdec_hook_force_threads");
  return jd->jdInit != NULL && jd->jdRead != NULL && jd->jdFree != NULL;
}

struct Picture {
  unsigned char* jpg;
  long size;
};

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

/* Decodes the picture whole into RGBA; *dib (malloc'd, the caller frees it) holds the pixels,
   *bytes their size. The status of READWHOLEIMAGE, or of READPARAMS when that failed. */
static inline int32_t decode_picture(const struct Jdec* jd, const struct Picture* pic, unsigned char** dib, size_t* bytes) {
  JD_PROPERTIES p;
  int32_t status;
  *dib = NULL;
  *bytes = 0;
  jd->jdInit(&p);
  p.JPGBytes = pic->jpg;
  p.JPGSizeBytes = (int32_t)pic->size;
  status = jd->jdRead(&p, JD_BUFF_READPARAMS);
  if (status == JD_OK) {
    *bytes = (size_t)p.JPGWidth * (size_t)p.JPGHeight * 4;
    *dib = malloc(*bytes);
    p.DIBBytes = *dib;
    p.DIBWidth = p.JPGWidth;
    p.DIBHeight = p.JPGHeight;
    p.DIBChannels = 4;
    p.DIBColor = JD_RGBA;
    p.DIBPadBytes = 0;
    status = *dib != NULL ? jd->jdRead(&p, JD_BUFF_READWHOLEIMAGE) : JD_ERR_NO_MEMORY;
  }
  jd->jdFree(&p);
  return status;
}

static inline int own_tid(void) { return (int)syscall(SYS_gettid); }

/* The process's threads, up to `max`, into tids; how many there are. */
static inline int process_threads(int* tids, int max) {
  DIR* dir = opendir("/proc/self/task");
  struct dirent* e;
  int n = 0;
  if (dir == NULL) return 0;
  while ((e = readdir(dir)) != NULL)
    if (e->d_name[0] != '.') {
      if (n < max) tids[n] = atoi(e->d_name);
      n++;
    }
  closedir(dir);
  return n;
}

/* The threads not among the host's own `hosts` (count host_count), up to `max`: the library's. */
static inline int library_threads(const int* hosts, int host_count, int* tids, int max) {
  int all[256], n = process_threads(all, 256), found = 0, i, k;
  for (i = 0; i < n && i < 256; i++) {
    int host = 0;
    for (k = 0; k < host_count; k++) host |= all[i] == hosts[k];
    if (!host && found < max) tids[found++] = all[i];
  }
  return found;
}

/* One thread as /proc/self/task/TID/stat shows it: its state letter, nice value, scheduling
   policy and real-time priority; 0 when it is gone. */
struct TaskStat {
  char state;
  long nice, policy, rt_priority;
};

static inline int task_stat(int tid, struct TaskStat* s) {
  char path[64], text[1024];
  const char* p;
  size_t got;
  int field;
  FILE* f;
  snprintf(path, sizeof path, "/proc/self/task/%d/stat", tid);
  f = fopen(path, "r");
  if (f == NULL) return 0;
  got = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  text[got] = '\0';
  p = strrchr(text, ')'); /* the command name may hold anything */
  if (p == NULL || p[1] != ' ') return 0;
  s->state = p[2];
  /* Field 3 is the state; after it, space-separated numbers: nice is field 19, rt_priority 40,
     policy 41. */
  s->nice = s->policy = s->rt_priority = -1;
  for (field = 3; *p != '\0'; p++) {
    if (*p != ' ') continue;
    field++;
    if (field == 19 + 1) s->nice = strtol(p + 1, NULL, 10);
    if (field == 40 + 1) s->rt_priority = strtol(p + 1, NULL, 10);
    if (field == 41 + 1) s->policy = strtol(p + 1, NULL, 10);
  }
  return 1;
}

/* How often the thread has been switched out (/proc/self/task/TID/status): it grows whenever the
   thread ran and went back to sleep. -1 when it is gone. */
static inline long task_switches(int tid) {
  char path[64], line[256];
  long total = -1, n;
  FILE* f;
  snprintf(path, sizeof path, "/proc/self/task/%d/status", tid);
  f = fopen(path, "r");
  if (f == NULL) return -1;
  while (fgets(line, sizeof line, f) != NULL)
    if (sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1 || sscanf(line, "nonvoluntary_ctxt_switches: %ld", &n) == 1)
      total = (total < 0 ? 0 : total) + n;
  fclose(f);
  return total;
}

#endif
