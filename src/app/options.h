// The tool's command line: the option table and its parser (CLI11), free of any output.
#pragma once

#include <string>
#include <vector>

#include "formats.h"

struct Options {
  std::vector<std::string> pictures;  // files or folders, as given
  int repeat = 1;                     // timed calls per picture and library, 1 or more
  int warmup = 0;                     // untimed calls before them, 0 or more
  std::vector<std::string> libs;      // --lib PATH each time given, in order; none: the library
                                      // by its bare name
  bool check = false;
  int tolerance = 0;                  // --check passes with no channel off by more, 0 .. 255
  std::string save;                   // --save DIR; empty: nothing saved
  LineFormat format = LineFormat::tsv;
  bool recursive = false;
  bool no_window = false;
  bool isolate = false;     // each picture in a child process of its own
  double timeout_s = 60;    // --isolate: a child that takes longer is ended
  long isolated_item = -1;  // the child of --isolate: the one item it decodes (from 0); -1 none
};

enum class OptionsAction { run, help, version, usage_error };

struct ParsedOptions {
  OptionsAction action = OptionsAction::usage_error;
  Options options;
  // help: the whole usage text; usage_error: one line naming the problem, without a line end.
  std::string text;
};

// Parses argv[1 ..] with GNU conventions: "--opt value" and "--opt=value", "--" ends the options.
ParsedOptions parse_options(int argc, const char* const* argv);

// The line that follows a usage error.
extern const char kTryHelp[];  // "Try 'jpgtest --help'."
