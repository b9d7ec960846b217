#include "isolate.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {
double now_s() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string signal_name(int sig) {
  const char* abbreviation = sigabbrev_np(sig);
  return abbreviation != nullptr ? std::string("SIG") + abbreviation : "signal " + std::to_string(sig);
}

ChildEnd failed(const std::string& what, int error) {
  ChildEnd end;
  end.kind = ChildEnd::crashed;
  end.reason = what + ": " + strerror(error);
  return end;
}
}  // namespace

ChildEnd run_child(const std::vector<std::string>& args, double timeout_s) {
  // This very executable, whatever name it was started by.
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return failed("/proc/self/exe", errno);
  self[length] = '\0';
  std::vector<std::string> text = {self};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : text) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return failed("pipe", errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  if (error != 0) {
    close(ends[0]);
    return failed(self, error);
  }

  ChildEnd end;
  const double deadline = now_s() + timeout_s;
  bool timed_out = false;
  for (;;) {
    const double left = deadline - now_s();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    pollfd watch = {ends[0], POLLIN, 0};
    const int ready = poll(&watch, 1, int(left * 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[65536];
    const ssize_t n = read(ends[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // its end: the child has closed its output, or ended
    end.out.append(buffer, size_t(n));
  }
  close(ends[0]);
  if (timed_out) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) {
    char text[64];
    snprintf(text, sizeof text, "no end after %g s", timeout_s);
    end.kind = ChildEnd::timed_out;
    end.reason = text;
  } else if (WIFSIGNALED(status)) {
    end.kind = ChildEnd::crashed;
    end.reason = signal_name(WTERMSIG(status));
  } else {
    end.code = WEXITSTATUS(status);
  }
  return end;
}
