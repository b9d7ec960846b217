// Programs started on a server, with their output captured (harness::Process).

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "internal.h"

extern char** environ;

namespace harness {

std::string Exit::describe() const {
  if (signal) return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  return "exit code " + std::to_string(code);
}

Process::Process(const XServer& server, const std::string& program,
                 const std::vector<std::string>& args, const std::string& dir,
                 const std::vector<std::string>& env)
    : path(program) {
  capture_dir = make_temp_dir("run");
  // Everything the child needs is built before fork: only async-signal-safe calls follow it.
  std::vector<std::string> environment;
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> overrides = env;
  bool display_given = false;
  for (const std::string& o : env) display_given = display_given || name_of(o) == "DISPLAY";
  if (!display_given) overrides.push_back("DISPLAY=" + server.display);
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const std::string& o : overrides) replaced = replaced || name_of(o) == name_of(entry);
    if (!replaced) environment.push_back(entry);
  }
  environment.insert(environment.end(), overrides.begin(), overrides.end());
  std::vector<char*> envp, argv;
  for (std::string& e : environment) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<std::string> all_args = {program};
  all_args.insert(all_args.end(), args.begin(), args.end());
  for (std::string& a : all_args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  std::string out_path = capture_dir + "/stdout.txt", err_path = capture_dir + "/stderr.txt";
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int in[2] = {-1, -1};
  if (out < 0 || err < 0 || pipe2(in, O_CLOEXEC) != 0) {
    int e = errno;
    if (out >= 0) close(out);
    if (err >= 0) close(err);
    remove_dir(capture_dir);
    throw Error("cannot set up the output files in " + capture_dir + ": " + strerror(e));
  }
  pid_t parent = getpid();
  pid = fork();
  if (pid == 0) {
    die_with(parent);
    dup2(in[0], 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!dir.empty() && chdir(dir.c_str()) != 0) {
      const char* reason = strerror(errno);
      (void)!write(2, "chdir failed: ", 14);
      (void)!write(2, reason, strlen(reason));
      _exit(127);
    }
    execvpe(argv[0], argv.data(), envp.data());
    const char* reason = strerror(errno);
    (void)!write(2, "exec failed: ", 13);
    (void)!write(2, reason, strlen(reason));
    _exit(127);
  }
  int fork_errno = errno;
  close(in[0]);
  close(out);
  close(err);
  stdin_fd = in[1];
  if (pid < 0) {
    close(stdin_fd);
    remove_dir(capture_dir);
    throw Error(std::string("fork failed: ") + strerror(fork_errno));
  }
}

Process::~Process() {
  close_stdin();
  if (!ended && pid > 0) {
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
  }
  remove_dir(capture_dir);
}

std::string Process::name() const {
  return std::filesystem::path(path).filename().string() + " (pid " + std::to_string(pid) + ")";
}

bool Process::running() {
  if (ended) return false;
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return true;
  ended = true;
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  else result.code = WEXITSTATUS(status);
  return false;
}

void Process::close_stdin() {
  if (stdin_fd >= 0) close(stdin_fd);
  stdin_fd = -1;
}

void Process::send_input(const std::string& text) {
  signal(SIGPIPE, SIG_IGN);  // a program that has ended gives EPIPE, not the end of the test
  size_t done = 0;
  while (stdin_fd >= 0 && done < text.size()) {
    ssize_t n = write(stdin_fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  if (done < text.size()) throw Error("cannot write to the stdin of " + name());
}

std::string Process::out() const { return read_text(capture_dir + "/stdout.txt"); }
std::string Process::err() const { return read_text(capture_dir + "/stderr.txt"); }

Exit Process::wait(double timeout_s) {
  close_stdin();
  double deadline = now_s() + timeout_s;
  while (running()) {
    if (now_s() > deadline) {
      kill(pid, SIGKILL);
      int status;
      waitpid(pid, &status, 0);
      ended = true;
      result.signal = SIGKILL;
      throw Error(name() + " did not end within " + seconds_text(timeout_s) +
                  "; killed it.\nstdout:\n" + out() + "\nstderr:\n" + err());
    }
    sleep_ms(5);
  }
  result.out = out();
  result.err = err();
  return result;
}

void Process::wait_output(const std::string& text, double timeout_s) {
  double deadline = now_s() + timeout_s;
  for (;;) {
    if (out().find(text) != std::string::npos) return;
    if (!running() && out().find(text) == std::string::npos)
      throw Error(name() + " ended (" + result.describe() + ") before writing \"" + text +
                  "\".\nstdout:\n" + out() + "\nstderr:\n" + err());
    if (now_s() > deadline)
      throw Error(name() + " did not write \"" + text + "\" within " + seconds_text(timeout_s) +
                  ".\nstdout:\n" + out() + "\nstderr:\n" + err());
    sleep_ms(10);
  }
}
}  // namespace harness
