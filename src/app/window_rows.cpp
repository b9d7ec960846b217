#include "window_rows.h"

#include <stdio.h>

#include "cp437.h"
#include "dynlib.h"
#include "lines.h"
#include "numfmt.h"

namespace {
constexpr size_t kColumns = 80;

std::string cut(const std::string& row) { return utf8_to_cp437(row, kColumns); }
}  // namespace

std::string report_name_row(const std::string& name, int32_t width, int32_t height) {
  if (width < 1 || height < 1) return cut(name);
  return cut(name + "  " + std::to_string(width) + " x " + std::to_string(height));
}

std::string report_unread_row(const std::string& reason) { return cut("Not read: " + reason); }

std::string report_progress_row(int done, int total) {
  return cut("Later calls: " + std::to_string(done) + " of " + std::to_string(total));
}

std::string report_repeat_row(double median_s, double min_s, double mpix_s, int32_t status) {
  char mpix[64];
  snprintf(mpix, sizeof mpix, ", %.1f MP/s", mpix_s);
  return cut("Later calls: median " + format_field(median_s) + " sec, minimum " + format_field(min_s) + " sec" +
             (status < 0 ? "" : mpix));
}

std::string report_sentence_row(const std::string& sentence) { return cut(sentence); }

std::string report_check_row(const CheckResult& check) {
  switch (check.outcome) {
    case CheckOutcome::identical: return "identical to libjpeg-turbo";
    case CheckOutcome::differs:
      return cut(std::to_string(check.differing) + " pixels differ from libjpeg-turbo, by at most " +
                 std::to_string(check.largest));
    case CheckOutcome::differs_size: return "size differs from libjpeg-turbo's";
    case CheckOutcome::reference_only: return "only libjpeg-turbo decoded the file";
    case CheckOutcome::reference_failed: break;
  }
  return "libjpeg-turbo could not decode the file";
}

std::string report_library_row(const PictureResult& r) {
  std::string row = std::to_string(r.lib_index + 1) + ". ";
  if (!r.read) return cut(row + "not read, " + (r.lib.empty() ? dynlib_decoder_name : r.lib));
  char number[64];
  std::string time = format_field(r.stats.has_later ? r.stats.median_s : r.stats.first_s);
  time.erase(0, time.find_first_not_of(' '));
  row += "status " + std::to_string(r.status) + ", " + time + " sec";
  if (r.lib_index > 0 && r.ratio.known) {
    snprintf(number, sizeof number, "%.3f", r.ratio.ratio);
    row += std::string(", ratio ") + number;
    if (r.ratio.has_interval) {
      snprintf(number, sizeof number, " (%.3f-%.3f)", r.ratio.low, r.ratio.high);
      row += number;
    }
  }
  if (r.lib_index > 0) row += ", " + same_field(r);
  return cut(row + ", " + (r.lib.empty() ? dynlib_decoder_name : r.lib));
}
