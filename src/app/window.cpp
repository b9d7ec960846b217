// The window reporter: each picture (the first library's decode) at the top-left with its rows,
// the title naming it. Arrow keys pan, F fits the whole picture in the window, Home returns to
// the top-left unscaled view, H hides and shows the rows, D (with --check) shows the difference
// map, any other key shows the next picture. Each picture's lines also go to stdout, in the tsv
// form of --no-window.
#include <algorithm>
#include <string>
#include <vector>

#include "jdbind.h"
#include "lines.h"
#include "options.h"
#include "picture.h"
#include "report.h"
#include "screen.h"
#include "timer.h"
#include "utf8.h"
#include "window_rows.h"
#include "window_view.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kPanStep = 64;             // pixels an arrow key moves the view
constexpr double kProgressPeriod = 0.2;  // seconds between progress rows
constexpr size_t kSentenceRow = 6;       // the library's sentence for a status other than 0

int pan_x = 0, pan_y = 0;
bool fitted = false;       // F: the whole picture scaled to the window
bool rows_hidden = false;  // H
bool differences = false;  // D: the difference map in place of the picture
bool closing = false;      // the close button was pressed while a picture decoded
double last_progress = 0;
std::vector<std::string> rows;  // the rows shown over the picture, from row 1
Frame picture;                   // the first library's decode
Frame difference;                // its difference map, when checked
std::vector<uint8_t> difference_pixels;  // difference's pixels
uint8_t* view = nullptr;  // the window-sized image drawn: the view of the picture or the map

const Frame& shown() { return differences ? difference : picture; }

void draw() {
  if (view == nullptr) view = image_create(kWidth, kHeight, 0xFF000000u, 0, 0);
  screen_text_grid(80, 30);
  if (fitted) view_fit(shown(), view);
  else view_unscaled(shown(), pan_x, pan_y, view);
  image_draw(0, 0, view);
  if (rows_hidden) return;
  // Each row placed by its cell: an 80-column row leaves the cursor on the next row already.
  for (size_t r = 0; r < rows.size(); r++) {
    screen_locate(1, static_cast<int>(r) + 1);
    screen_print(rows[r].c_str());
  }
}

// Rows 1 to 5 for what is known of the picture (row 4 from `row4` when given) and row 6, the
// library's sentence, for a status other than 0.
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
  if (p.status != 0 && p.message != "-") {
    rows.resize(kSentenceRow - 1);
    rows.push_back(report_sentence_row(p.message));
  }
}

// The map of the picture's differences from libjpeg-turbo's decode as a frame: the worst call's
// map where it differs, black where it is identical, none where the sizes differ.
void set_difference(const PictureResult& p) {
  difference = Frame();
  difference_pixels.clear();
  const size_t count = size_t(p.frame.width) * size_t(p.frame.height);
  const bool same_size = p.check.outcome == CheckOutcome::identical || p.check.outcome == CheckOutcome::differs;
  if (!p.checked || !same_size || p.frame.data == nullptr || (!p.difference.empty() && p.difference.size() != count * 3))
    return;
  difference_pixels.assign(count * 4, 0);
  for (size_t i = 0; i < count; i++) {
    if (!p.difference.empty())
      for (int c = 0; c < 3; c++) difference_pixels[4 * i + size_t(c)] = p.difference[3 * i + size_t(2 - c)];
    difference_pixels[4 * i + 3] = 255;
  }
  difference.data = difference_pixels.data();
  difference.width = p.frame.width;
  difference.height = p.frame.height;
}

void show_picture(const PictureResult& p) {
  // The title must be valid UTF-8 (_NET_WM_NAME); the lines keep the name's bytes.
  screen_set_title(utf8_repaired("jpgtest - " + p.name).c_str());
  picture = p.frame;
  difference = Frame();
  pan_x = pan_y = 0;
  fitted = differences = false;
}

void begin(const Options& options) {
  Options tsv = options;
  tsv.format = LineFormat::tsv;
  lines_reporter.begin(tsv);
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
  if (rows_hidden) return;
  screen_locate(1, 4);
  screen_print(rows[3].c_str());
}

// Moves the unscaled view by (dx, dy) within the picture; whether it moved.
bool pan(int dx, int dy) {
  const int max_x = std::max(0, picture.width - kWidth);
  const int max_y = std::max(0, picture.height - kHeight);
  const int x = std::clamp(pan_x + dx, 0, max_x), y = std::clamp(pan_y + dy, 0, max_y);
  const bool moved = x != pan_x || y != pan_y;
  pan_x = x;
  pan_y = y;
  return moved;
}

// Keys pressed while the picture decoded were meant for the one before: dropped. The close
// button still ends the run.
void decoded() {
  for (int key; (key = screen_take_queued_key()) >= 0;)
    if (key == key_close_button) closing = true;
}

bool finish(const std::vector<PictureResult>& results, bool last) {
  lines_reporter.finish(results, last);
  const PictureResult& p = results.front();
  if (!p.read) show_picture(p);
  const CallStats& s = p.stats;
  set_rows(p, p.calls, s.has_later ? report_repeat_row(s.median_s, s.min_s, s.mpix_s, p.status) : "");
  if (results.size() > 1)
    for (const PictureResult& r : results) rows.push_back(report_library_row(r));
  set_difference(p);
  if (closing) return false;
  draw();
  for (;;) {
    const int key = screen_take_key();
    if (key < 0 || key == key_escape || key == key_close_button) return false;
    const int dx = key == key_left ? -kPanStep : key == key_right ? kPanStep : 0;
    const int dy = key == key_up ? -kPanStep : key == key_down ? kPanStep : 0;
    if (dx != 0 || dy != 0) {
      if (!fitted && pan(dx, dy)) draw();
    } else if (key == 'f' || key == 'F') {
      fitted = !fitted;
      draw();
    } else if (key == key_home) {
      fitted = false;
      pan_x = pan_y = 0;
      draw();
    } else if (key == 'h' || key == 'H') {
      rows_hidden = !rows_hidden;
      draw();
    } else if ((key == 'd' || key == 'D') && difference.data != nullptr) {
      differences = !differences;
      draw();
    } else {
      return !last;
    }
  }
}

}  // namespace

const Reporter window_reporter = {begin, first_call, progress, finish, decoded};
