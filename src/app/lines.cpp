#include "lines.h"

#include <stdio.h>

#include "jdbind.h"
#include "output.h"

const char kLinesHeader[] = "file\twidth\theight\tstatus\tfirst_s\tmedian_s\tmin_s\tmpix_s\twarnings\tmessage\tcheck";

namespace {
std::string fixed(double value, int decimals) {
  char text[64];
  snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A field may hold no tab or line end, which would break the columns.
std::string field(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}
}  // namespace

std::string check_field(const PictureResult& p) {
  if (!p.checked) return "-";
  switch (p.check.outcome) {
    case CheckOutcome::identical: return "identical";
    case CheckOutcome::differs:
      return "differs:" + std::to_string(p.check.differing) + ":" + std::to_string(p.check.largest);
    case CheckOutcome::differs_size: return "differs:size";
    case CheckOutcome::reference_only: return "reference-only";
    case CheckOutcome::reference_failed: break;
  }
  return "reference-failed";
}

std::string picture_line(const PictureResult& p, const std::string& message) {
  const std::string t = "\t";
  if (!p.read) return field(p.path) + "\t-\t-\tunread\t-\t-\t-\t-\t-\t" + field(p.reason) + "\t-";
  const CallStats& s = p.stats;
  return field(p.path) + t + std::to_string(p.width) + t + std::to_string(p.height) + t +
         std::to_string(p.status) + t + fixed(s.first_s, 6) + t +
         (s.has_later ? fixed(s.median_s, 6) : "-") + t + (s.has_later ? fixed(s.min_s, 6) : "-") + t +
         (p.status < 0 ? "-" : fixed(s.mpix_s, 1)) + t + std::to_string(p.warnings) + t + field(message) + t + check_field(p);
}

namespace {
void print_header() { output_line(kLinesHeader); }

bool print_picture(const PictureResult& p, bool) {
  const char* message = p.read && jdErrorStr != nullptr ? jdErrorStr(p.status) : nullptr;
  output_line(picture_line(p, message != nullptr ? message : "-"));
  return true;
}
}  // namespace

const Reporter lines_reporter = {print_header, nullptr, nullptr, print_picture};
