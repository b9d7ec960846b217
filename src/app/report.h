// The report rows written after the decode, without their line breaks.
#pragma once

#include <stdint.h>

#include <string>

extern const char* const kReportCaption;  // "Unpacking JPEG image from memory buffer"

// "jpgloadm result is " + the integer form of `result` + " (0-ok)."
std::string report_status_row(int32_t result);

// "Convertion time: " + the "###.######" field of `elapsed` + " sec"
std::string report_time_row(double elapsed);
