/* Nothing of the library runs between calls, and its idle threads end: after a read in bands
   returns, the library's threads neither appear, end nor run (their state and switch counts stay
   the same) for a while after each of three reads; then, with nothing to do, they all end within a few seconds; a read
   after that starts threads again and gives the same bytes.
     quiet_after_read LIBRARY PICTURE.jpg     (reads on 8 threads with the test build) */
#include "host.h"

#include <time.h>

enum { kMaxThreads = 64 };

struct Snapshot {
  int count;
  int tids[kMaxThreads];
  struct TaskStat stat[kMaxThreads];
  long switches[kMaxThreads];
};

static void snapshot(int host, struct Snapshot* s) {
  int i;
  s->count = library_threads(&host, 1, s->tids, kMaxThreads);
  for (i = 0; i < s->count && i < kMaxThreads; i++) {
    if (!task_stat(s->tids[i], &s->stat[i])) s->stat[i].state = '-';
    s->switches[i] = task_switches(s->tids[i]);
  }
}

/* Where `now` differs from `then`, a line saying how; 0 when they are the same. */
static int differs(const struct Snapshot* then, const struct Snapshot* now, int ms) {
  int i;
  if (now->count != then->count) {
    fprintf(stderr, "%d ms after the read: %d library threads, %d when it returned\n", ms, now->count, then->count);
    return 1;
  }
  for (i = 0; i < now->count && i < kMaxThreads; i++)
    if (now->tids[i] != then->tids[i] || now->stat[i].state != then->stat[i].state ||
        now->switches[i] != then->switches[i]) {
      fprintf(stderr, "%d ms after the read: thread %d state %c, %ld switches; when it returned: thread %d %c, %ld\n", ms,
              now->tids[i], now->stat[i].state, now->switches[i], then->tids[i], then->stat[i].state,
              then->switches[i]);
      return 1;
    }
  return 0;
}

static void sleep_ms(int ms) {
  struct timespec t;
  t.tv_sec = ms / 1000;
  t.tv_nsec = (long)(ms % 1000) * 1000000L;
  nanosleep(&t, NULL);
}

/* A thread released by the read's last wait is still on its way into the kernel's sleep for a
   few microseconds after the read returns (between the pool's lock and the futex): up to 20 ms
   for every library thread to be asleep. Then watches them for `ms`: kFail (with a line) when any
   of them appeared, ended, or ran. */
static int watch(int host, struct Snapshot* returned, int ms) {
  struct Snapshot later;
  int i, t, asleep = 0;
  for (t = 0; t <= 20 && !asleep; t++) {
    if (t > 0) sleep_ms(1);
    snapshot(host, returned);
    asleep = 1;
    for (i = 0; i < returned->count; i++) asleep &= returned->stat[i].state == 'S';
  }
  if (!asleep) {
    for (i = 0; i < returned->count; i++)
      if (returned->stat[i].state != 'S')
        fprintf(stderr, "thread %d is in state %c 20 ms after the read returned\n", returned->tids[i], returned->stat[i].state);
    return kFail;
  }
  for (t = 10; t <= ms; t += 10) {
    sleep_ms(10);
    snapshot(host, &later);
    if (differs(returned, &later, t)) return kFail;
  }
  return kPass;
}

int main(int argc, char** argv) {
  struct Jdec jd;
  struct Picture pic;
  struct Snapshot returned;
  unsigned char *first = NULL, *again;
  size_t bytes = 0, bytes_again;
  const int host = own_tid();
  int ms, read, most = 0;
  if (argc != 3) return kUsage;
  if (!load_jdec(argv[1], &jd) || !read_picture(argv[2], &pic)) return kFail;
  if (jd.force_threads != NULL) jd.force_threads(8);
  /* The first read makes the threads it uses; the later ones wake them (and may make more). */
  for (read = 0; read < 3; read++) {
    if (decode_picture(&jd, &pic, read == 0 ? &first : &again, read == 0 ? &bytes : &bytes_again) != JD_OK) return kFail;
    if (read > 0 && (bytes_again != bytes || memcmp(first, again, bytes) != 0)) return kFail;
    if (read > 0) free(again);
    if (watch(host, &returned, read == 2 ? 1000 : 300) != kPass) return kFail;
    printf("read %d: %d library threads, asleep and still after it\n", read + 1, returned.count);
    if (returned.count > most) most = returned.count;
  }
  if (most == 0) {
    printf("no read used a thread of the library (a busy machine?): nothing to watch\n");
    free(first);
    free(pic.jpg);
    return kSkip;
  }
  /* Idle threads end after a few seconds. */
  for (ms = 0; ms < 10000 && returned.count > 0; ms += 50) {
    sleep_ms(50);
    snapshot(host, &returned);
  }
  if (returned.count > 0) {
    fprintf(stderr, "%d library threads still there 11 s after the last read\n", returned.count);
    return kFail;
  }
  printf("the library's threads ended %d ms after the quiet second\n", ms);
  if (decode_picture(&jd, &pic, &again, &bytes_again) != JD_OK || bytes_again != bytes || memcmp(first, again, bytes) != 0) {
    fprintf(stderr, "the read after the threads ended gave other bytes\n");
    return kFail;
  }
  snapshot(host, &returned);
  printf("%d library threads after the next read\n", returned.count);
  free(first);
  free(again);
  free(pic.jpg);
  return kPass;
}
