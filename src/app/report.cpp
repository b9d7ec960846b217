#include "report.h"

#include "numfmt.h"

const char* const kReportCaption = "Unpacking JPEG image from memory buffer";

std::string report_status_row(int32_t result) {
  return "jpgloadm result is " + format_int(result) + " (0-ok).";
}

std::string report_time_row(double elapsed) {
  return "Convertion time: " + format_field(elapsed) + " sec";
}
