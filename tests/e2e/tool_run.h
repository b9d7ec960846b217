// Running jpgtest with arguments in a run folder, and the --no-window lines it gives: shared by
// the end-to-end tests of the tool (tool_test.cpp, compare_test.cpp).
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "e2e_build.h"
#include "harness.h"
#include "run_folder.h"

extern char** environ;


namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline const char kHeader[] = "file\twidth\theight\tstatus\tfirst_s\tmedian_s\tmin_s\tmpix_s\twarnings\tmessage\tcheck";
inline const char kSeveralHeader[] =
    "file\tlib\twidth\theight\tstatus\tfirst_s\tmedian_s\tmin_s\tmpix_s\twarnings\tmessage\tcheck\tratio\tratio_low\t"
    "ratio_high\tsame";
inline const char kTryHelp[] = "Try 'jpgtest --help'.";

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

struct ToolRun {
  int code = -1;  // -1: killed
  std::string out, err;
  std::vector<std::string> lines() const {  // stdout's lines
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
      result.push_back(out.substr(start, end - start));
    return result;
  }
};

// Which of the folder's programs runs (empty: build().program), whether its standard output
// is a pipe rather than a file, and the address space it may have (RLIMIT_AS; 0: no limit).
struct Via {
  Via(std::string program_ = {}, bool pipe_ = false) : program(std::move(program_)), pipe(pipe_) {}
  std::string program;
  bool pipe = false;
  rlim_t address_space = 0;
  std::string stdout_path;  // non-empty: stdout goes to this file (such as /dev/full) instead
};

// Reads what is in the pipe now: false at its end or once nothing more is there.
inline bool read_some(int fd, std::string* text) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) text->append(buffer, size_t(n));
  return n > 0 || (n < 0 && errno == EINTR);
}

// Runs the folder's program with `args` in the folder, stdout and stderr to files (stdout to a
// pipe with via.pipe), without DISPLAY and with nothing on the library path; `env`
// ("NAME=VALUE") on top, in place of any of the same name. Killed after 60 s.
inline ToolRun run_tool(const RunFolder& folder, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {}, const Via& via = {}) {
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("LD_LIBRARY_PATH=", 0) != 0) environment.push_back(entry);
  }
  if (under_wine())
    for (const std::string& w : harness::wine_env(build().wine_prefix)) environment.push_back(w);
  // `env` wins over the inherited entries: getenv takes the first of two with one name.
  for (const std::string& e : env) {
    const std::string name = e.substr(0, e.find('=') + 1);
    environment.erase(std::remove_if(environment.begin(), environment.end(),
                                     [&name](const std::string& entry) { return entry.rfind(name, 0) == 0; }),
                      environment.end());
  }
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
  const fs::path out = folder.top / "stdout.txt", err = folder.top / "stderr.txt";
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

// A line with its four time fields checked for their form and replaced by "T" (or kept as "-"
// where they must be): first_s always a time, median_s and min_s times only with `repeated`,
// mpix_s a figure with one decimal ("-" for a negative status). A line of a run with several
// libraries (16 fields) of a library other than `first_lib` also has its ratio checked (three
// decimals) and replaced by "R", and its interval by "R" "R" when it has one.
inline std::string masked(const std::string& line, bool repeated, const std::string& first_lib = "") {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(line.substr(start, tab - start));
  fields.push_back(line.substr(start));
  if (fields.size() != 11 && fields.size() != 16) return "wrong number of fields: " + line;
  const size_t at = fields.size() == 16 ? 1 : 0;  // the lib column before the rest
  if (fields[3 + at] == "unread") return line;
  static const std::regex time(R"(\d+\.\d{6})"), figure(R"(\d+\.\d)"), ratio(R"(\d+\.\d{3})");
  const bool times_ok = std::regex_match(fields[4 + at], time) &&
                        (fields[3 + at][0] == '-' ? fields[7 + at] == "-" : std::regex_match(fields[7 + at], figure)) &&
                        (repeated ? std::regex_match(fields[5 + at], time) && std::regex_match(fields[6 + at], time)
                                  : fields[5 + at] == "-" && fields[6 + at] == "-");
  if (!times_ok) return "bad time fields: " + line;
  for (size_t i : {4, 5, 6, 7})
    if (fields[i + at] != "-") fields[i + at] = "T";
  if (at == 1 && fields[1] != first_lib) {
    const bool interval = std::regex_match(fields[13], ratio) && std::regex_match(fields[14], ratio);
    if (!std::regex_match(fields[12], ratio) || (!interval && (fields[13] != "-" || fields[14] != "-")))
      return "bad ratio fields: " + line;
    fields[12] = "R";
    if (interval) fields[13] = fields[14] = "R";
  }
  std::string result = fields[0];
  for (size_t i = 1; i < fields.size(); i++) result += "\t" + fields[i];
  return result;
}

inline std::vector<std::string> masked_lines(const ToolRun& run, bool repeated) {
  std::vector<std::string> result;
  std::string first_lib;  // with several libraries: the first line's
  for (const std::string& line : run.lines()) {
    if (line == kHeader || line == kSeveralHeader) {
      result.push_back(line);
      continue;
    }
    if (first_lib.empty() && std::count(line.begin(), line.end(), '\t') == 15)
      first_lib = line.substr(line.find('\t') + 1, line.find('\t', line.find('\t') + 1) - line.find('\t') - 1);
    result.push_back(masked(line, repeated, first_lib));
  }
  return result;
}

// The expected line with its time fields masked (mpix_s "-" for a negative status).
inline std::string line(const std::string& file, int width, int height, int status, int warnings,
                 const std::string& message, const std::string& check, bool repeated = false) {
  const std::string median = repeated ? "T" : "-";
  return file + "\t" + std::to_string(width) + "\t" + std::to_string(height) + "\t" + std::to_string(status) +
         "\tT\t" + median + "\t" + median + (status < 0 ? "\t-\t" : "\tT\t") + std::to_string(warnings) + "\t" +
         message + "\t" + check;
}

inline std::string unread_line(const std::string& file, const std::string& reason) {
  return file + "\t-\t-\tunread\t-\t-\t-\t-\t-\t" + reason + "\t-";
}

inline const char kSuccess[] = "Success.";

// The system's words for a missing file and for a folder, on this build's platform.
inline std::string missing_reason() { return under_wine() ? "File not found." : strerror(ENOENT); }
inline std::string folder_reason() { return under_wine() ? "Is a folder" : strerror(EISDIR); }

// The summary line a --no-window run ends with on stderr.
inline std::string summary(int pictures, int decoded, int warned, int failed, int unread, int differ) {
  return std::to_string(pictures) + (pictures == 1 ? " picture: " : " pictures: ") + std::to_string(decoded) +
         " decoded, " + std::to_string(warned) + " with warnings, " + std::to_string(failed) + " failed, " +
         std::to_string(unread) + " unread, " + std::to_string(differ) + " differ\n";
}
