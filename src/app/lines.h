// The --no-window output: a header line, then one tab-separated line per picture.
#pragma once

#include <string>

#include "picture.h"

extern const char kLinesHeader[];  // "file\twidth\t...\tcheck"

// The picture's line, without its line end. `message` is jdErrorStr of its status. mpix_s is "-"
// for a negative status.
std::string picture_line(const PictureResult& picture, const std::string& message);

// The check field: identical, differs:COUNT:MAX, differs:size, reference-only, reference-failed;
// "-" unchecked.
std::string check_field(const PictureResult& picture);
