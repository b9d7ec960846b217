/* A read is not a cancellation point: a host thread cancelled (deferred, the default) while it
   reads finishes the read and is cancelled at its own next cancellation point. 200 rounds: a
   reader decodes the picture again and again, calling pthread_testcancel between reads, and is
   cancelled after a random delay; its cleanup handler must find it between reads, and every read
   it finished must have succeeded. The process must survive them all (a cancellation inside the
   library ended it: "FATAL: exception not rethrown").
     cancel_host LIBRARY PICTURE.jpg */
#include "host.h"

#include <pthread.h>
#include <time.h>

static struct Jdec jd;
static struct Picture pic;

struct Reader {
  volatile int in_call;    /* inside a call of the library */
  volatile int cancelled_in_call; /* what the cleanup handler found */
  volatile int cleaned;
  volatile int reads, failed;
};

static void cleanup(void* raw) {
  struct Reader* r = raw;
  r->cancelled_in_call = r->in_call;
  r->cleaned = 1;
}

static void* reader(void* raw) {
  struct Reader* r = raw;
  pthread_cleanup_push(cleanup, r);
  for (;;) {
    JD_PROPERTIES p;
    int32_t status;
    r->in_call = 1;
    jd.jdInit(&p);
    p.JPGBytes = pic.jpg;
    p.JPGSizeBytes = (int32_t)pic.size;
    status = jd.jdRead(&p, JD_BUFF_READPARAMS);
    if (status == JD_OK) {
      const size_t bytes = (size_t)p.JPGWidth * (size_t)p.JPGHeight * 4;
      p.DIBBytes = malloc(bytes);
      p.DIBWidth = p.JPGWidth;
      p.DIBHeight = p.JPGHeight;
      p.DIBChannels = 4;
      p.DIBColor = JD_RGBA;
      p.DIBPadBytes = 0;
      status = p.DIBBytes != NULL ? jd.jdRead(&p, JD_BUFF_READWHOLEIMAGE) : JD_ERR_NO_MEMORY;
      free(p.DIBBytes);
    }
    jd.jdFree(&p);
    r->in_call = 0;
    r->reads++;
    if (status != JD_OK) r->failed++;
    pthread_testcancel();
  }
  pthread_cleanup_pop(0);
  return NULL;
}

int main(int argc, char** argv) {
  int round, bad = 0, reads = 0;
  if (argc != 3) return kUsage;
  if (!load_jdec(argv[1], &jd) || !read_picture(argv[2], &pic)) return kFail;
  if (jd.force_threads != NULL) jd.force_threads(8);
  srand((unsigned)time(NULL));
  for (round = 0; round < 200; round++) {
    struct Reader r;
    struct timespec delay;
    pthread_t t;
    void* result = NULL;
    memset((void*)&r, 0, sizeof r);
    if (pthread_create(&t, NULL, reader, &r) != 0) return kFail;
    delay.tv_sec = 0;
    delay.tv_nsec = (long)(rand() % 20000) * 1000L; /* 0-20 ms: before, during and between reads */
    nanosleep(&delay, NULL);
    pthread_cancel(t);
    pthread_join(t, &result);
    reads += r.reads;
    if (result != PTHREAD_CANCELED || !r.cleaned || r.cancelled_in_call || r.failed > 0) {
      fprintf(stderr, "round %d: %s, %s, %d of %d reads failed\n", round,
              result == PTHREAD_CANCELED ? "cancelled" : "not cancelled",
              r.cancelled_in_call ? "inside a call" : "between calls", r.failed, r.reads);
      bad++;
    }
  }
  free(pic.jpg);
  printf("200 readers cancelled after %d reads in all; %d wrong\n", reads, bad);
  return bad > 0 ? kFail : kPass;
}
