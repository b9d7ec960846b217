#include "isolate.h"

#include <stdio.h>
#include <stdlib.h>

#include <sstream>

namespace {
const char kMark = '\x1e';  // ASCII record separator

// The counts' fields, in the report's order.
std::vector<int*> count_fields(RunCounts* c) {
  return {&c->pictures, &c->decoded, &c->warned, &c->failed, &c->unread, &c->differ, &c->crashed};
}
}  // namespace

void add_counts(const RunCounts& child, RunCounts* run) {
  RunCounts copy = child;
  const std::vector<int*> from = count_fields(&copy), to = count_fields(run);
  for (size_t i = 0; i < from.size(); i++) *to[i] += *from[i];
}

std::string child_report_line(const ChildReport& r) {
  std::ostringstream line;
  RunCounts counts = r.counts;
  const std::vector<int*> fields = count_fields(&counts);
  line << kMark << "jpgtest-child " << r.code << " " << fields.size();
  for (const int* c : fields) line << " " << *c;
  line << " " << r.ratios.size();
  for (size_t k = 0; k < r.ratios.size(); k++) {
    line << " " << r.ratios[k].size();
    for (double v : r.ratios[k]) {
      char text[40];
      snprintf(text, sizeof text, "%.17g", v);
      line << " " << text;
    }
    line << " " << (k < r.differ.size() ? r.differ[k] : 0);
  }
  return line.str();
}

bool parse_child_output(const std::string& out, std::string* lines, ChildReport* report) {
  std::string clean = out;
  // Windows text mode ends the report line with CR LF too.
  const size_t mark = clean.rfind(std::string(1, kMark) + "jpgtest-child ");
  if (mark == std::string::npos || (mark > 0 && clean[mark - 1] != '\n')) {
    *lines = clean;
    return false;
  }
  *lines = clean.substr(0, mark);
  std::istringstream in(clean.substr(mark + 15));
  ChildReport r;
  size_t n = 0;
  const std::vector<int*> fields = count_fields(&r.counts);
  if (!(in >> r.code >> n) || n != fields.size()) return false;
  for (int* c : fields)
    if (!(in >> *c)) return false;
  if (!(in >> n) || n > 4096) return false;
  r.ratios.resize(n);
  r.differ.resize(n);
  for (size_t k = 0; k < n; k++) {
    size_t m = 0;
    if (!(in >> m) || m > 1000000) return false;
    r.ratios[k].resize(m);
    for (double& v : r.ratios[k]) {
      std::string text;
      if (!(in >> text)) return false;
      v = strtod(text.c_str(), nullptr);
    }
    if (!(in >> r.differ[k])) return false;
  }
  *report = r;
  return true;
}
