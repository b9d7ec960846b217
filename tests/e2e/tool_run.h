// Running the program of a RunFolder without a window, for the end-to-end tables: its exit
// code, stdout and stderr.
#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "run_folder.h"

// A file's text with every CR taken out (the Windows programs end lines with CR LF).
std::string read_text(const std::filesystem::path& path);

struct ToolRun {
  int code = -1;  // -1: killed
  std::string out, err;
  std::vector<std::string> lines() const;  // stdout's lines
};

// Which of the folder's programs runs (empty: build().program), whether its standard output
// is a pipe rather than a file, and the address space it may have (RLIMIT_AS; 0: no limit).
struct Via {
  Via(std::string program_ = {}, bool pipe_ = false) : program(std::move(program_)), pipe(pipe_) {}
  std::string program;
  bool pipe = false;
  rlim_t address_space = 0;
  std::string stdout_path;  // non-empty: stdout goes to this file (as /dev/full) instead
};

// Runs the folder's program with `args` in the folder, stdout and stderr to files (stdout to a
// pipe with via.pipe), without DISPLAY and with nothing on the library path; `env`
// ("NAME=VALUE") on top. Killed after 60 s.
ToolRun run_tool(const RunFolder& folder, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}, const Via& via = {});
