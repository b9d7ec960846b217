// The --no-window run's progress display: one line on standard error, redrawn in place a few
// times a second, only on a terminal and only once the run has taken a second.
#pragma once

#include <stddef.h>

#include <string>

// Starts the run's clock; `wanted` false (or standard error not a terminal) shows nothing.
void progress_start(bool wanted);

// Picture `picture` of `pictures` (from 1), named `name`, is at call `call` of `calls`.
void progress_show(size_t picture, size_t pictures, const std::string& name, int call, int calls);

// Takes the line away, so that other output starts on a clean line; it comes back at the next
// progress_show.
void progress_clear();

// The line's text: "picture K of N: NAME, call J of M", NAME shortened (at a UTF-8 character's
// start) so that the whole fits in `columns` bytes.
std::string progress_text(size_t picture, size_t pictures, const std::string& name, int call, int calls,
                          size_t columns);
