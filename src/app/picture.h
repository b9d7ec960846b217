// One picture's run through the tool, and the reporters that show it.
#pragma once

#include <stdint.h>

#include <string>

#include "check.h"
#include "decode.h"
#include "stats.h"

struct PictureResult {
  std::string path;    // as given, or joined to its folder
  std::string name;    // path without its folder
  bool read = false;   // false: `reason` says why, nothing else is set
  std::string reason;
  int32_t width = 0, height = 0;  // the library's JPGWidth and JPGHeight after the first call
  int32_t status = 0;             // the first call's
  int32_t warnings = 0;           // Warnings after the first call
  int calls = 0;
  CallStats stats;
  bool checked = false;  // --check: `check` holds the comparison of the first decode
  CheckResult check;
  Frame frame;  // the first call's pixels (in the screen image or the tool's own buffer), if any
};

// The exit status one picture asks for: 2 not read, 1 a non-zero status or a check that did not
// find it identical, else 0.
int picture_exit_code(const PictureResult& picture);

// The output of a run, one per mode. Each function may be null.
struct Reporter {
  void (*begin)();
  // After a picture's first call (not for a picture that was not read).
  void (*first_call)(const PictureResult& picture, int total_calls);
  // After each later call; `done` counts every call so far.
  void (*progress)(int done, int total_calls);
  // The picture's whole result; false ends the run.
  bool (*finish)(const PictureResult& picture, bool last);
};

extern const Reporter lines_reporter;   // --no-window: tab-separated lines on stdout
extern const Reporter window_reporter;  // the window, with its keys
