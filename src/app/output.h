// The tool's standard output: each line flushed as it is written, so that a process that dies
// leaves every finished line behind, and the first failure kept for the exit status.
#pragma once

#include <string>

// Writes `line` and a line end to stdout and flushes it; false when that failed.
bool output_line(const std::string& line);

// Writes `text` as it stands and flushes it; false when that failed.
bool output_text(const std::string& text);

// Flushes stdout once more; true when every write and flush so far succeeded, else false with
// the system's reason for the first failure in *reason.
bool output_ok(std::string* reason);
