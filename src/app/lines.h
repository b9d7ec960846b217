// The --no-window output: a header line (none for json), then one line per picture and library,
// in the form --format chooses; and the run's summary for standard error.
#pragma once

#include <string>
#include <vector>

#include "formats.h"
#include "picture.h"

extern const char kLinesHeader[];  // "file\twidth\t...\tcheck": one library's tsv header

// The columns of the lines (json_only ones left out): with several libraries `lib` after `file`
// and `ratio`, `ratio_low`, `ratio_high`, `same` at the end.
std::vector<std::string> line_keys(bool several);

// The picture's fields, in line_keys order, then the json lines' own: mean_s, stdev_s, p90_s,
// max_s, cpu_s, calls.
Record picture_record(const PictureResult& picture, bool several);

// One library's tsv line, without its line end.
std::string picture_line(const PictureResult& picture);

// The check field: identical, differs:COUNT:MAX, differs:size, reference-only (libjpeg-turbo
// decoded the file, the library failed), reference-failed; "-" unchecked.
std::string check_field(const PictureResult& picture);

// The same field: identical, differs:COUNT:MAX, differs:size; "-" when not compared.
std::string same_field(const PictureResult& picture);

// What a run's pictures came to. A picture counts once: unread, else failed when a library gave
// it a negative status, else with warnings when one gave a positive one, else decoded; it also
// differs when a check did not pass or a library's pixels differ from the first library's.
struct RunCounts {
  int pictures = 0, decoded = 0, warned = 0, failed = 0, unread = 0, differ = 0;
  int crashed = 0;  // --isolate: the child crashed or timed out (not counted as unread)
};
void count_picture(const std::vector<PictureResult>& results, RunCounts* counts);

// "N pictures: A decoded, B with warnings, C failed, D unread, E differ", with --isolate
// ", F crashed" after it.
std::string summary_line(const RunCounts& counts, bool isolate = false);
