#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_util.h"
#include "platform.h"

namespace bench {

void set_time_limit(unsigned seconds) { alarm(seconds); }

long minor_faults() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

std::string executable_dir() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) fail("cannot find this executable's folder");
  std::string dir(self, size_t(n));
  return dir.erase(dir.rfind('/'));
}

std::string program_file(const char* program) { return program; }

std::string run_program(const std::string& path, const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) fail(std::string("pipe: ") + strerror(errno));
  pid_t pid = fork();
  if (pid < 0) fail(std::string("fork: ") + strerror(errno));
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    fprintf(stderr, "jpgbench: cannot run %s: %s\n", path.c_str(), strerror(errno));
    _exit(127);
  }
  close(pipe_fds[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) output.append(buffer, size_t(n));
  close(pipe_fds[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  const std::string what = path + (args.empty() ? "" : " " + args[0]);
  if (WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGALRM)
    fail(what + " took over " + std::to_string(child_time_limit) + " s");
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0) fail(what + " failed");
  return output;
}

}  // namespace bench
