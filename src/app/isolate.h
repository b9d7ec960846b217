// --isolate: each picture decoded in a child process of its own (this same executable), so
// that a library that crashes or hangs on one picture loses only that picture. The platform
// part, starting and ending the child, is isolate_<platform>.cpp; the report the child hands
// back is here.
#pragma once

#include <string>
#include <vector>

#include "lines.h"

// How a child ended.
struct ChildEnd {
  enum Kind { exited, crashed, timed_out } kind = exited;
  int code = 0;        // exited: its exit status
  std::string reason;  // crashed: the signal ("SIGSEGV") or exception ("0xC0000005");
                       // timed_out: "no end after S s"
  std::string out;     // everything it wrote to its standard output
};

// Runs this program again with `args` (UTF-8, without the program's name), its standard output
// captured and its standard error the parent's, and ends it after timeout_s seconds.
ChildEnd run_child(const std::vector<std::string>& args, double timeout_s);

// What a child reports besides its lines: its exit status and what adds up over the pictures,
// the summary's counts and the comparison's ratios.
struct ChildReport {
  int code = 0;
  RunCounts counts;
  std::vector<std::vector<double>> ratios; // per library after the first: its ratios
  std::vector<int> differ;                 // per library after the first: pictures that differ
};

// Adds a child's counts to the run's.
void add_counts(const RunCounts& child, RunCounts* run);

// The report's line, the last a child writes to its standard output (a record separator
// character first, so that no picture's line can be taken for it).
std::string child_report_line(const ChildReport& report);

// Splits a child's output into its lines before the report (*lines, each with its line end) and
// the report; false when there is no whole report (the child ended before it wrote one).
bool parse_child_output(const std::string& out, std::string* lines, ChildReport* report);
