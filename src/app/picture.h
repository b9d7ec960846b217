// One picture's run through the tool, and the reporters that show it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "check.h"
#include "compare.h"
#include "stats.h"

struct Options;

// One picture through one library: a line of the --no-window output.
struct PictureResult {
  std::string path;      // as given, or joined to its folder
  std::string name;      // path without its folder
  std::string relative;  // path below the folder given (with --recursive its subfolders), or name
  std::string lib;       // the library's path as given; "" for the library by its bare name
  int lib_index = 0;     // 0 the first library
  bool read = false;     // false: `reason` says why, nothing below is set
  std::string reason;
  std::string failure;   // not read since its --isolate child "crashed" or hit the "timeout"
  int32_t width = 0, height = 0;  // the library's JPGWidth and JPGHeight after the first call
  int32_t status = 0;             // the first timed call's
  int32_t warnings = 0;           // Warnings after the first timed call
  std::string message;            // the library's jdErrorStr of `status`; "-" when it has none
  int calls = 0;                  // timed calls so far
  CallStats stats;
  double cpu_s = 0;      // the process's CPU time over the timed calls
  bool checked = false;  // --check: `check` holds the worst of every call's comparison
  CheckResult check;
  bool check_passed = false;  // within --tolerance
  bool compared = false;      // with several libraries: `ratio` is to the first library's calls
  Ratio ratio;
  bool has_same = false;  // compared, and both this library and the first decoded (status 0 or more)
  CheckResult same;       // the worst of each round's comparison with the first library's image
  bool save_failed = false;  // --save could not write a file (the message is out already)
  Frame frame;  // the first timed call's pixels (a screen image or the tool's own buffer), if any
  // --check, where the worst call differs: its difference map (packed RGB, save.h's
  // difference_map), for --save and the window's D key.
  std::vector<uint8_t> difference;
};

// The exit status one picture asks for: 2 not read or not saved, 1 a non-zero status, a check
// that did not pass or pixels that differ from the first library's, else 0.
int picture_exit_code(const PictureResult& picture);

// The output of a run, one per mode. Each function may be null.
struct Reporter {
  void (*begin)(const Options& options);
  // After a picture's first timed call through the first library (not for a picture not read).
  void (*first_call)(const PictureResult& picture, int total_calls);
  // After each later round; `done` counts every timed call of the first library so far.
  void (*progress)(int done, int total_calls);
  // The picture's whole result, one per library, the first library's first; false ends the run.
  bool (*finish)(const std::vector<PictureResult>& results, bool last);
  // After the picture's last call (not for a picture not read), before its results are complete.
  void (*decoded)();
};

extern const Reporter lines_reporter;   // --no-window: lines on stdout
extern const Reporter window_reporter;  // the window, with its keys
