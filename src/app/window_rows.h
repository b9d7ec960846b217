// The rows the tool's window shows over a picture (rows 2 and 3 are report.h's), each at most 80
// columns of code page 437.
#pragma once

#include <stdint.h>

#include <string>

#include "check.h"
#include "picture.h"

// Row 1: "NAME  W x H", NAME's characters outside the font as "?" (utf8_to_cp437); NAME alone
// when the picture has no size.
std::string report_name_row(const std::string& name, int32_t width, int32_t height);

// Row 2 for a file that could not be read: "Not read: " + the reason.
std::string report_unread_row(const std::string& reason);

// Row 4 while a repeat runs: "Later calls: DONE of TOTAL" (DONE counts the first call too).
std::string report_progress_row(int done, int total);

// Row 4 after it: "Later calls: median " + field + " sec, minimum " + field + " sec, " + MP/s
// with one decimal + " MP/s" (fields as in the time row); without the MP/s for a negative status.
std::string report_repeat_row(double median_s, double min_s, double mpix_s, int32_t status = 0);

// Row 6 for a status other than 0: the library's sentence for it.
std::string report_sentence_row(const std::string& sentence);

// Row 5 under --check: "identical to libjpeg-turbo", "COUNT pixels differ from libjpeg-turbo,
// by at most MAX", "size differs from libjpeg-turbo's", "only libjpeg-turbo decoded the file" or
// "libjpeg-turbo could not decode the file".
std::string report_check_row(const CheckResult& check);

// With several libraries, one row each below the others: "K. " then "status S", the time row's
// figure (the later calls' median when there are any, else the first call's) and " sec"; for a
// library after the first ", ratio R (LOW-HIGH)" (the interval when known) and ", " the same
// field; then ", " and the library's path (the bare name's when none was given).
std::string report_library_row(const PictureResult& result);
