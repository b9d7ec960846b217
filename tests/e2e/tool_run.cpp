#include "tool_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "e2e_build.h"
#include "harness.h"

extern char** environ;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

namespace {
// Reads what is in the pipe now: false at its end or once nothing more is there.
bool read_some(int fd, std::string* text) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) text->append(buffer, size_t(n));
  return n > 0 || (n < 0 && errno == EINTR);
}
}  // namespace

std::vector<std::string> ToolRun::lines() const {
  std::vector<std::string> result;
  size_t start = 0;
  for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    result.push_back(out.substr(start, end - start));
  return result;
}

ToolRun run_tool(const RunFolder& folder, const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const Via& via) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("LD_LIBRARY_PATH=", 0) != 0) environment.push_back(entry);
  }
  if (under_wine())
    for (const std::string& w : harness::wine_env(build().wine_prefix)) environment.push_back(w);
  environment.insert(environment.end(), env.begin(), env.end());
  std::vector<std::string> argv_text;
  if (under_wine()) argv_text.push_back("wine");
  argv_text.push_back((folder.dir / (via.program.empty() ? build().program : via.program)).string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argv_text) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  for (std::string& e : environment) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  const std::filesystem::path out = folder.top / "stdout.txt", err = folder.top / "stderr.txt";
  int pipe_ends[2] = {-1, -1};
  if (via.pipe && pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) throw harness::Error("pipe failed");

  const pid_t pid = fork();
  if (pid < 0) throw harness::Error("fork failed");
  if (pid == 0) {
    const int o = via.pipe ? pipe_ends[1]
                  : open(via.stdout_path.empty() ? out.c_str() : via.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (via.pipe) fcntl(o, F_SETFL, 0);  // the program sees a plain blocking pipe
    const rlimit limit{via.address_space, via.address_space};
    if (via.address_space > 0 && setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || dup2(in, 0) < 0 ||
        chdir(folder.dir.c_str()) != 0)
      _exit(126);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (via.pipe) close(pipe_ends[1]);
  std::string piped;
  int status = 0;
  const double deadline = harness::now_s() + 60;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (harness::now_s() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      if (via.pipe) close(pipe_ends[0]);
      throw harness::Error("jpgtest did not end within 60 s");
    }
    // A full pipe would stop the program: empty it as it goes.
    if (via.pipe)
      while (read_some(pipe_ends[0], &piped)) {
      }
    usleep(5000);
  }
  ToolRun run;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (via.pipe) {
    // What the program wrote is in the pipe by now; a Wine server that lives on may hold the
    // pipe open, so its end is not waited for.
    while (read_some(pipe_ends[0], &piped)) {
    }
    close(pipe_ends[0]);
    piped.erase(std::remove(piped.begin(), piped.end(), '\r'), piped.end());
    run.out = piped;
  } else if (via.stdout_path.empty()) {
    run.out = read_text(out);
  }
  run.err = read_text(err);
  return run;
}

