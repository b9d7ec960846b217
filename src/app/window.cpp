// The window reporter: each picture at the top-left with its rows, the title naming it, arrow
// keys to pan, any other key for the next picture.
#include <algorithm>
#include <string>
#include <vector>

#include "picture.h"
#include "report.h"
#include "screen.h"
#include "timer.h"
#include "window_rows.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kPanStep = 64;          // pixels an arrow key moves the view
constexpr double kProgressPeriod = 0.2;  // seconds between progress rows

int pan_x = 0, pan_y = 0;
double last_progress = 0;
std::vector<std::string> rows;  // the rows shown over the picture, from row 1
const uint8_t* shown = nullptr;

void draw() {
  screen_text_grid(80, 30);
  image_draw(-pan_x, -pan_y, shown);
  // Each row placed by its cell: an 80-column row leaves the cursor on the next row already.
  for (size_t r = 0; r < rows.size(); r++) {
    screen_locate(1, static_cast<int>(r) + 1);
    screen_print(rows[r].c_str());
  }
}

// Rows 1 to 5 for what is known of the picture; row 4 from `row4` when given.
void set_rows(const PictureResult& p, int total_calls, const std::string& row4) {
  rows.clear();
  rows.push_back(report_name_row(p.name, p.read ? p.width : 0, p.read ? p.height : 0));
  if (!p.read) {
    rows.push_back(report_unread_row(p.reason));
    return;
  }
  rows.push_back(report_status_row(p.status));
  rows.push_back(report_time_row(p.stats.first_s));
  if (total_calls > 1 || p.checked) rows.push_back(row4);
  if (p.checked) rows.push_back(report_check_row(p.check));
}

void show_picture(const PictureResult& p) {
  screen_set_title(("jpgtest - " + p.name).c_str());
  shown = p.image;
  pan_x = pan_y = 0;
}

void first_call(const PictureResult& p, int total_calls) {
  if (p.lib_index != 0) return;
  show_picture(p);
  set_rows(p, total_calls, total_calls > 1 ? report_progress_row(1, total_calls) : "");
  draw();
  last_progress = timer_seconds();
}

void progress(int done, int total_calls) {
  const double now = timer_seconds();
  if (now - last_progress < kProgressPeriod && done < total_calls) return;
  last_progress = now;
  rows[3] = report_progress_row(done, total_calls);
  screen_locate(1, 4);
  screen_print(rows[3].c_str());
}

// Moves the view by (dx, dy) within the picture; whether it moved.
bool pan(int dx, int dy) {
  const int max_x = std::max(0, image_width(shown) - kWidth);
  const int max_y = std::max(0, image_height(shown) - kHeight);
  const int x = std::clamp(pan_x + dx, 0, max_x), y = std::clamp(pan_y + dy, 0, max_y);
  const bool moved = x != pan_x || y != pan_y;
  pan_x = x;
  pan_y = y;
  return moved;
}

bool finish(const std::vector<PictureResult>& results, bool last) {
  const PictureResult& p = results.front();
  if (!p.read) show_picture(p);
  const CallStats& s = p.stats;
  set_rows(p, p.calls, s.has_later ? report_repeat_row(s.median_s, s.min_s, s.mpix_s) : "");
  if (results.size() > 1)
    for (const PictureResult& r : results) rows.push_back(report_library_row(r));
  draw();
  for (;;) {
    const int key = screen_take_key();
    if (key < 0 || key == key_escape || key == key_close_button) return false;
    const int dx = key == key_left ? -kPanStep : key == key_right ? kPanStep : 0;
    const int dy = key == key_up ? -kPanStep : key == key_down ? kPanStep : 0;
    if (dx == 0 && dy == 0) return !last;
    if (pan(dx, dy)) draw();
  }
}

}  // namespace

const Reporter window_reporter = {nullptr, first_call, progress, finish};
