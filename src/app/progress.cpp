#include "progress.h"

#include <stdio.h>

#include "terminal.h"
#include "timer.h"

namespace {
constexpr double kQuietSeconds = 1.0;  // a run shorter than this shows nothing
constexpr double kRedrawSeconds = 0.2;
constexpr size_t kColumns = 79;        // short of the common 80, so the cursor never wraps

bool enabled = false;
double started = 0, drawn = 0;
size_t shown = 0;  // bytes of the line on the terminal now
}  // namespace

std::string progress_text(size_t picture, size_t pictures, const std::string& name, int call, int calls,
                          size_t columns) {
  const std::string head = "picture " + std::to_string(picture) + " of " + std::to_string(pictures) + ": ";
  const std::string tail = ", call " + std::to_string(call) + " of " + std::to_string(calls);
  std::string shortened = name;
  const size_t room = columns > head.size() + tail.size() ? columns - head.size() - tail.size() : 0;
  if (shortened.size() > room) {
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(shortened[cut]) & 0xC0) == 0x80) cut--;
    shortened.resize(cut);
  }
  return head + shortened + tail;
}

void progress_start(bool wanted) {
  enabled = wanted && stderr_is_terminal();
  started = timer_seconds();
  drawn = 0;
  shown = 0;
}

void progress_show(size_t picture, size_t pictures, const std::string& name, int call, int calls) {
  if (!enabled) return;
  const double now = timer_seconds();
  if (now - started < kQuietSeconds || (shown > 0 && now - drawn < kRedrawSeconds)) return;
  drawn = now;
  const std::string text = progress_text(picture, pictures, name, call, calls, kColumns);
  const std::string blank(shown > text.size() ? shown - text.size() : 0, ' ');
  fprintf(stderr, "\r%s%s\r", text.c_str(), blank.c_str());
  fflush(stderr);
  shown = text.size();
}

void progress_clear() {
  if (shown == 0) return;
  fprintf(stderr, "\r%s\r", std::string(shown, ' ').c_str());
  fflush(stderr);
  shown = 0;
}
