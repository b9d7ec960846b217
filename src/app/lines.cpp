#include "lines.h"

#include <stdio.h>

#include "options.h"
#include "output.h"
#include "progress.h"

const char kLinesHeader[] = "file\twidth\theight\tstatus\tfirst_s\tmedian_s\tmin_s\tmpix_s\twarnings\tmessage\tcheck";

namespace {
std::string comparison(const CheckResult& c) {
  switch (c.outcome) {
    case CheckOutcome::identical: return "identical";
    case CheckOutcome::differs: return "differs:" + std::to_string(c.differing) + ":" + std::to_string(c.largest);
    case CheckOutcome::differs_size: return "differs:size";
    case CheckOutcome::reference_only: return "reference-only";
    case CheckOutcome::reference_failed: break;
  }
  return "reference-failed";
}

Field text_or_none(const std::string& key, const std::string& text) {
  return text == "-" ? none_field(key) : text_field(key, text);
}

Field time_or_none(const std::string& key, bool known, double seconds) {
  return known ? real_field(key, seconds, 6) : none_field(key);
}

Field json_only(Field f) {
  f.json_only = true;
  return f;
}
}  // namespace

std::string check_field(const PictureResult& p) { return p.checked ? comparison(p.check) : "-"; }

std::string same_field(const PictureResult& p) { return p.has_same ? comparison(p.same) : "-"; }

std::vector<std::string> line_keys(bool several) {
  std::vector<std::string> keys = {"file", "width", "height", "status", "first_s", "median_s",
                                   "min_s", "mpix_s", "warnings", "message", "check"};
  if (several) {
    keys.insert(keys.begin() + 1, "lib");
    for (const char* k : {"ratio", "ratio_low", "ratio_high", "same"}) keys.push_back(k);
  }
  return keys;
}

Record picture_record(const PictureResult& p, bool several) {
  Record r;
  r.push_back(text_field("file", p.path));
  if (several) r.push_back(text_field("lib", p.lib));
  const CallStats& s = p.stats;
  if (!p.read) {
    for (const char* k : {"width", "height"}) r.push_back(none_field(k));
    r.push_back(text_field("status", p.failure.empty() ? "unread" : p.failure));
    for (const char* k : {"first_s", "median_s", "min_s", "mpix_s", "warnings"}) r.push_back(none_field(k));
    r.push_back(text_field("message", p.reason));
  } else {
    r.push_back(integer_field("width", p.width));
    r.push_back(integer_field("height", p.height));
    r.push_back(integer_field("status", p.status));
    r.push_back(real_field("first_s", s.first_s, 6));
    r.push_back(time_or_none("median_s", s.has_later, s.median_s));
    r.push_back(time_or_none("min_s", s.has_later, s.min_s));
    r.push_back(p.status < 0 ? none_field("mpix_s") : real_field("mpix_s", s.mpix_s, 1));
    r.push_back(integer_field("warnings", p.warnings));
    r.push_back(text_or_none("message", p.message));
  }
  r.push_back(text_or_none("check", p.read ? check_field(p) : "-"));
  if (several) {
    const bool first = p.read && p.lib_index == 0;
    if (first) r.push_back(real_field("ratio", 1.0, 3));
    else r.push_back(p.read && p.ratio.known ? real_field("ratio", p.ratio.ratio, 3) : none_field("ratio"));
    const bool interval = p.read && !first && p.ratio.has_interval;
    r.push_back(interval ? real_field("ratio_low", p.ratio.low, 3) : none_field("ratio_low"));
    r.push_back(interval ? real_field("ratio_high", p.ratio.high, 3) : none_field("ratio_high"));
    r.push_back(text_or_none("same", p.read ? same_field(p) : "-"));
  }
  r.push_back(json_only(time_or_none("mean_s", p.read && s.has_later, s.mean_s)));
  r.push_back(json_only(time_or_none("stdev_s", p.read && s.has_stdev, s.stdev_s)));
  r.push_back(json_only(time_or_none("p90_s", p.read && s.has_later, s.p90_s)));
  r.push_back(json_only(time_or_none("max_s", p.read && s.has_later, s.max_s)));
  r.push_back(json_only(time_or_none("cpu_s", p.read, p.cpu_s)));
  r.push_back(json_only(integer_field("calls", p.read ? p.calls : 0)));
  return r;
}

std::string picture_line(const PictureResult& p) {
  return format_record(picture_record(p, false), LineFormat::tsv);
}

void count_picture(const std::vector<PictureResult>& results, RunCounts* counts) {
  counts->pictures++;
  bool read = true, failed = false, warned = false, differ = false, crashed = false;
  for (const PictureResult& p : results) {
    read = read && p.read;
    crashed = crashed || !p.failure.empty();
    failed = failed || p.status < 0;
    warned = warned || p.status > 0;
    differ = differ || (p.checked && !p.check_passed) ||
             (p.has_same && p.same.outcome != CheckOutcome::identical);
  }
  if (crashed) counts->crashed++;
  else if (!read) counts->unread++;
  else if (failed) counts->failed++;
  else if (warned) counts->warned++;
  else counts->decoded++;
  if (read && differ) counts->differ++;
}

std::string summary_line(const RunCounts& c, bool isolate) {
  return std::to_string(c.pictures) + (c.pictures == 1 ? " picture: " : " pictures: ") + std::to_string(c.decoded) +
         " decoded, " + std::to_string(c.warned) + " with warnings, " + std::to_string(c.failed) + " failed, " +
         std::to_string(c.unread) + " unread, " + std::to_string(c.differ) + " differ" +
         (isolate ? ", " + std::to_string(c.crashed) + " crashed" : "");
}

namespace {
LineFormat format = LineFormat::tsv;
bool several = false;

void print_header(const Options& options) {
  format = options.format;
  several = options.libs.size() > 1;
  const std::string header = format_header(line_keys(several), format);
  // The child of --isolate writes its lines under its parent's header.
  if (!header.empty() && options.isolated_item < 0) output_line(header);
}

bool print_pictures(const std::vector<PictureResult>& results, bool) {
  progress_clear();
  for (const PictureResult& p : results) output_line(format_record(picture_record(p, several), format));
  return true;
}
}  // namespace

const Reporter lines_reporter = {print_header, nullptr, nullptr, print_pictures, nullptr};
