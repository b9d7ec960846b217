// Running jpgbench's children and collecting the samples they print.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "bench_util.h"
#include "jpgbench.h"

namespace bench {

std::string bench_dir;

void run_child(const char* program, const std::vector<std::string>& args, Samples& into) {
  const std::string path = bench_dir + "/" + program;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) fail(std::string("pipe: ") + strerror(errno));
  pid_t pid = fork();
  if (pid < 0) fail(std::string("fork: ") + strerror(errno));
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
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
  if (WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGALRM)
    fail(std::string(program) + " " + args[0] + " took over " + std::to_string(child_time_limit) +
         " s");
  if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
    fail(std::string(program) + " " + args[0] + " failed");

  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    double value;
    while (words >> value) into[name].push_back(value);
  }
}

}  // namespace bench
