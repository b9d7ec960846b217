#include "output.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {
std::string failure;  // the first failure's reason; empty while none

bool note(bool ok) {
  if (!ok && failure.empty()) failure = errno != 0 ? strerror(errno) : "write error";
  return ok;
}
}  // namespace

bool output_text(const std::string& text) {
  errno = 0;
  const bool written = fwrite(text.data(), 1, text.size(), stdout) == text.size();
  return note(written && fflush(stdout) == 0);
}

bool output_line(const std::string& line) { return output_text(line + "\n"); }

bool output_ok(std::string* reason) {
  errno = 0;
  note(fflush(stdout) == 0 && !ferror(stdout));
  *reason = failure;
  return failure.empty();
}
