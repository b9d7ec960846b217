/* The library's threads take the calling thread's scheduling for a read and sleep at the
   process's own. For each policy of the table a reader thread at that policy (or nice value)
   reads until a library thread has been seen working at its scheduling; once its reads have
   returned every library thread is back at the main thread's scheduling (or has ended); then a
   reader at the process's own scheduling reads, and no library thread is ever seen at the
   first reader's. Policies the process may not take (SCHED_FIFO and SCHED_RR without privilege)
   are skipped.
     sched_host LIBRARY PICTURE.jpg */
#include "host.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

struct Sched {
  const char* name;
  int policy, priority, nice;
};

static struct Jdec jd;
static struct Picture pic;
static int host_tids[3]; /* main, watcher, reader */
static volatile int watching = 1;
static volatile int phase_sched_seen = 0; /* library threads seen at the phase's scheduling */
static volatile int phase_other_seen = 0; /* ... at the forbidden one */
static struct Sched want, forbidden;
static pthread_mutex_t seen_lock = PTHREAD_MUTEX_INITIALIZER;

static int same(const struct TaskStat* s, const struct Sched* k) {
  return s->policy == k->policy && s->rt_priority == k->priority && (k->policy == SCHED_FIFO || k->policy == SCHED_RR || s->nice == k->nice);
}

static void* watcher(void* unused) {
  struct sched_param above;
  (void)unused;
  host_tids[1] = own_tid();
  /* Above real-time readers where the host may (else they could keep it off every core). */
  memset(&above, 0, sizeof above);
  above.sched_priority = 50;
  sched_setscheduler(0, SCHED_FIFO, &above);
  while (watching) {
    int tids[64], n = library_threads(host_tids, 3, tids, 64), i;
    for (i = 0; i < n; i++) {
      struct TaskStat s;
      if (!task_stat(tids[i], &s)) continue;
      pthread_mutex_lock(&seen_lock);
      if (want.name != NULL && same(&s, &want)) phase_sched_seen++;
      if (forbidden.name != NULL && same(&s, &forbidden)) phase_other_seen++;
      pthread_mutex_unlock(&seen_lock);
    }
    {
      const struct timespec pause = {0, 200000}; /* leaves the cores to the readers */
      nanosleep(&pause, NULL);
    }
  }
  return NULL;
}

struct Reader {
  struct Sched sched;
  int reads, failed, refused;
};

static void* reader(void* raw) {
  struct Reader* r = raw;
  struct sched_param param;
  int i;
  host_tids[2] = own_tid();
  memset(&param, 0, sizeof param);
  param.sched_priority = r->sched.priority;
  if (sched_setscheduler(0, r->sched.policy, &param) != 0 || setpriority(PRIO_PROCESS, 0, r->sched.nice) != 0) {
    r->refused = errno;
    return NULL;
  }
  for (i = 0; i < r->reads; i++) {
    unsigned char* dib;
    size_t bytes;
    if (decode_picture(&jd, &pic, &dib, &bytes) != JD_OK) r->failed++;
    free(dib);
    pthread_mutex_lock(&seen_lock);
    i = phase_sched_seen > 0 && i >= 2 ? r->reads : i; /* seen: no need to go on */
    pthread_mutex_unlock(&seen_lock);
  }
  return NULL;
}

/* Runs a reader at `sched` to its end; its result. */
static struct Reader read_at(struct Sched sched, int reads) {
  struct Reader r;
  pthread_t t;
  memset(&r, 0, sizeof r);
  r.sched = sched;
  r.reads = reads;
  if (pthread_create(&t, NULL, reader, &r) != 0) r.refused = -1;
  else pthread_join(t, NULL);
  return r;
}

static int all_at(const struct Sched* k) {
  int tids[64], n = library_threads(host_tids, 3, tids, 64), i;
  for (i = 0; i < n; i++) {
    struct TaskStat s;
    if (task_stat(tids[i], &s) && !same(&s, k)) {
      fprintf(stderr, "thread %d sleeps at policy %ld priority %ld nice %ld, not at the process's %d/%d/%d\n", tids[i], s.policy,
              s.rt_priority, s.nice, k->policy, k->priority, k->nice);
      return 0;
    }
  }
  return 1;
}

int main(int argc, char** argv) {
  static const struct Sched table[] = {
      {"SCHED_FIFO 10", SCHED_FIFO, 10, 0}, {"SCHED_RR 3", SCHED_RR, 3, 0},  {"SCHED_OTHER nice 5", SCHED_OTHER, 0, 5},
      {"SCHED_BATCH nice 3", SCHED_BATCH, 0, 3}, {"SCHED_IDLE", SCHED_IDLE, 0, 0},
  };
  struct TaskStat main_stat;
  struct Sched process;
  pthread_t watch;
  size_t k;
  int ran = 0, failed = 0;
  if (argc != 3) return kUsage;
  if (!load_jdec(argv[1], &jd) || !read_picture(argv[2], &pic)) return kFail;
  if (jd.force_threads != NULL) jd.force_threads(8);
  host_tids[0] = own_tid();
  if (!task_stat(host_tids[0], &main_stat)) return kFail;
  process.name = "the process's";
  process.policy = (int)main_stat.policy;
  process.priority = (int)main_stat.rt_priority;
  process.nice = (int)main_stat.nice;
  if (pthread_create(&watch, NULL, watcher, NULL) != 0) return kFail;
  while (host_tids[1] == 0) sched_yield();
  for (k = 0; k < sizeof table / sizeof table[0]; k++) {
    struct Sched s = table[k];
    struct Reader r;
    int seen, other;
    s.nice += process.nice;
    pthread_mutex_lock(&seen_lock);
    want = s;
    phase_sched_seen = 0;
    forbidden.name = NULL;
    pthread_mutex_unlock(&seen_lock);
    r = read_at(s, 40);
    if (r.refused != 0) {
      printf("%s: the host may not take it (%s): skipped\n", s.name, strerror(r.refused));
      continue;
    }
    ran++;
    pthread_mutex_lock(&seen_lock);
    seen = phase_sched_seen;
    want.name = NULL;
    pthread_mutex_unlock(&seen_lock);
    if (r.failed > 0 || seen == 0) {
      fprintf(stderr, "%s: %d reads failed; library threads seen at the reader's scheduling %d times\n", s.name, r.failed, seen);
      failed++;
    }
    if (!all_at(&process)) {
      fprintf(stderr, "%s: after the reads\n", s.name);
      failed++;
    }
    /* A reader at the process's own scheduling is served at it. */
    pthread_mutex_lock(&seen_lock);
    forbidden = s;
    phase_other_seen = 0;
    pthread_mutex_unlock(&seen_lock);
    r = read_at(process, 5);
    pthread_mutex_lock(&seen_lock);
    other = phase_other_seen;
    forbidden.name = NULL;
    pthread_mutex_unlock(&seen_lock);
    if (r.refused != 0 || r.failed > 0 || other > 0) {
      fprintf(stderr, "%s, then a reader at the process's scheduling: library threads seen at %s %d times\n", s.name, s.name, other);
      failed++;
    } else {
      printf("%s: library threads seen at it %d times during its reads, never after them\n", s.name, seen);
    }
  }
  watching = 0;
  pthread_join(watch, NULL);
  free(pic.jpg);
  return failed > 0 ? kFail : ran == 0 ? kSkip : kPass;
}
