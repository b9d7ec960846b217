#include "isolate.h"

#include <stdio.h>
#include <stdlib.h>

#include <sstream>

namespace {
const char kMark = '\x1e';  // ASCII record separator
}  // namespace

std::string child_report_line(const ChildReport& r) {
  std::ostringstream line;
  line << kMark << "jpgtest-child " << r.code << " " << r.counts.size();
  for (long long c : r.counts) line << " " << c;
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
  if (!(in >> r.code >> n) || n > 64) return false;
  r.counts.resize(n);
  for (long long& c : r.counts)
    if (!(in >> c)) return false;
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
