// The program's window mode end to end: pictures named on its command line, shown one at a time
// in a real window on a private Xvfb, read back with exact screenshots, driven by keys pressed
// through the X server. With JPGTEST_E2E_WIN32=DIR the same table runs against the Windows build
// in DIR, under Wine.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_build.h"
#include "font.h"
#include "harness.h"
#include "mkjpeg.h"
#include "reference.h"
#include "run_folder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
constexpr int kWidth = 640, kHeight = 480;

// The rows' formats; a time field is 10 characters: blanks, one to three digits, six decimals.
const char kField[] = R"((?=[ 0-9.]{10} sec)( *\d{1,3}\.\d{6}) sec)";
const std::regex kStatusOk(R"(jpgloadm result is  0 \(0-ok\)\.)");
const std::regex kTimeRow(std::string("Convertion time: ") + kField);
const std::regex kRepeatRow(std::string("Later calls: median ") + kField + ", minimum " + kField +
                            R"(, (\d+\.\d) MP/s)");
const std::regex kProgressRow(R"(Later calls: (\d+) of (\d+))");

std::string escaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}
std::regex literal(const std::string& text) { return std::regex(escaped(text)); }

// The program run in the folder with `args`, and its window, found once it is titled `title`
// (its client area, when Wine draws the frame).
struct WindowRun {
  WindowRun(harness::XServer& x, const RunFolder& folder, std::vector<std::string> args, const std::string& title,
      const std::vector<std::string>& env = {}) {
    std::vector<std::string> all = under_wine() ? harness::wine_env(build().wine_prefix)
                                                : std::vector<std::string>{"LD_LIBRARY_PATH="};
    all.insert(all.end(), env.begin(), env.end());
    const std::string exe = (folder.dir / build().program).string();
    if (under_wine()) args.insert(args.begin(), exe);
    process.reset(new harness::Process(x, under_wine() ? "wine" : exe, args, folder.dir.string(), all));
    window = under_wine() ? harness::find_wine_window(x, title, *process, kWidth, kHeight)
                          : harness::find_window(x, title, *process);
    if (window == 0)
      throw harness::Error("jpgtest ended before a window titled \"" + title + "\" appeared: " +
                           process->wait().describe() + "\n" + process->err());
    harness::wait_viewable(x, window);
  }
  std::unique_ptr<harness::Process> process;
  harness::WindowId window = 0;
};

// Polls until the window's title is `title` (both properties on Linux; Wine keeps its own
// WM_NAME).
void expect_title(harness::XServer& x, const WindowRun& run, const std::string& title) {
  std::string seen;
  for (double end = harness::now_s() + 10; harness::now_s() < end;) {
    seen = harness::net_wm_name(x, run.window);
    if (seen == title) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen, title);
  if (!under_wine()) {
    EXPECT_EQ(harness::wm_name_utf8(x, run.window), title);
  }
}

// What the window should hold: `picture` (3 bytes a pixel) drawn with its point (x, y) at the
// top-left corner, black where it does not reach, and `rows` from the top-left cell, white on
// black.
harness::Screenshot expected_window(const Reference& picture, int x, int y, const std::vector<std::string>& rows) {
  harness::Screenshot s;
  s.width = kWidth;
  s.height = kHeight;
  s.pixels.assign(size_t(kWidth) * kHeight, 0);
  for (int row = 0; row < kHeight && y + row < picture.height; row++)
    for (int column = 0; column < kWidth && x + column < picture.width; column++) {
      const uint8_t* p = &picture.pixels[(size_t(y + row) * size_t(picture.width) + size_t(x + column)) * 3];
      s.pixels[size_t(row) * kWidth + size_t(column)] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
  for (size_t r = 0; r < rows.size(); r++)
    for (size_t c = 0; c < rows[r].size(); c++)
      for (int gy = 0; gy < 16; gy++)
        for (int gx = 0; gx < 8; gx++)
          s.pixels[(r * 16 + size_t(gy)) * kWidth + c * 8 + size_t(gx)] =
              (font8x16[static_cast<unsigned char>(rows[r][c])][gy] & (0x80 >> gx)) ? 0xFFFFFF : 0;
  return s;
}

Reference reference_rgb(const Bytes& jpg) {
  Reference ref = reference_decode(jpg, JCS_RGB);
  if (!ref.ok || ref.warnings != 0) throw harness::Error("reference decode failed");
  return ref;
}

// The start of each row that its pattern matches there, from row 1; it stops at the first row
// that does not match. Cells right of a row's text show the picture, so only a prefix counts.
std::vector<std::string> matched_rows(const std::vector<std::string>& rows, const std::vector<std::regex>& patterns) {
  std::vector<std::string> matched;
  std::smatch m;
  for (size_t i = 0; i < patterns.size() && i < rows.size(); i++) {
    if (!std::regex_search(rows[i], m, patterns[i], std::regex_constants::match_continuous)) break;
    matched.push_back(m.str(0));
  }
  return matched;
}

// Waits until every pattern matches its row; the screenshot then, and the rows it shows.
struct Shown {
  harness::Screenshot shot;
  std::vector<std::string> rows;
};
Shown wait_shown(harness::XServer& x, WindowRun& run, const std::vector<std::regex>& patterns) {
  Shown shown;
  shown.shot = harness::wait_rows(
      x, run.window,
      [&patterns](const std::vector<std::string>& rows) { return matched_rows(rows, patterns).size() == patterns.size(); },
      20, run.process.get());
  shown.rows = matched_rows(harness::read_rows(shown.shot), patterns);
  return shown;
}

// The three rows of a picture decoded with status 0.
std::vector<std::regex> picture_rows(const std::string& name_row) { return {literal(name_row), kStatusOk, kTimeRow}; }

// The run's end: its exit code, and on stdout the --no-window header and one line for each of
// `files` (the pictures that finished), in order.
void expect_exit(WindowRun& run, int code, const std::vector<std::string>& files) {
  harness::Exit e = run.process->wait(20);
  EXPECT_EQ(e.code, code) << e.describe() << "\nstderr: " << e.err;
  std::string out = e.out;
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  std::vector<std::string> lines, starts = {"file\twidth\t"};
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(start, end - start));
  for (const std::string& file : files) starts.push_back(file + "\t");
  ASSERT_EQ(lines.size(), starts.size()) << out;
  for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << lines[i];
}

TEST(Window, NamedFileIsShownExactlyWithItsRowsAndTitle) {
  const struct {
    const char* file;
    int width, height;
    const char* name_row;  // in code page 437: characters the font lacks as '?'
  } cases[] = {
      {"card.jpg", 320, 200, "card.jpg  320 x 200"},
      {"caf\u00e9 \u2713.jpg", 64, 48, "caf\x82 ?.jpg  64 x 48"},
      // Outside the ANSI code page of a Western Windows: Greek, CJK, beyond the BMP (one '?').
      {"\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac.jpg", 80, 60, "????????.jpg  80 x 60"},
      {"\u5199\u771f \U0001F600.jpeg", 96, 64, "?? ?.jpeg  96 x 64"},
      // Row 1 is cut at 80 columns, so it never wraps onto the rows below.
      {"long_name_of_eighty-six_characters_that_runs_past_the_last_column_of_the_text_grid.jpg", 64, 48,
       "long_name_of_eighty-six_characters_that_runs_past_the_last_column_of_the_text_gr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes jpg = mkjpeg::encode_jpeg(mkjpeg::test_card(c.width, c.height), {});
    RunFolder folder;
    folder.put(c.file, jpg);
    harness::XServer x;
    WindowRun run(x, folder, {c.file}, std::string("jpgtest - ") + c.file);
    Shown shown = wait_shown(x, run, picture_rows(c.name_row));
    EXPECT_EQ(harness::first_difference(shown.shot, expected_window(reference_rgb(jpg), 0, 0, shown.rows)), "");
    expect_title(x, run, std::string("jpgtest - ") + c.file);
    harness::press_key(x, run.window, "a");  // any key after the last picture ends the run
    expect_exit(run, 0, {c.file});
    EXPECT_EQ(folder.get(c.file), jpg);
  }
}

TEST(Window, KeyShowsTheNextPictureAndEscOrTheCloseButtonEnds) {
  const Bytes first = mkjpeg::encode_jpeg(mkjpeg::test_card(320, 200), {});
  const Bytes second = mkjpeg::encode_jpeg(mkjpeg::photo(200, 150), {});
  for (bool close_button : {false, true}) {
    SCOPED_TRACE(close_button ? "close button" : "Esc");
    RunFolder folder;
    folder.put("first.jpg", first);
    folder.put("second.jpg", second);
    folder.put("third.jpg", first);
    harness::XServer x;
    WindowRun run(x, folder, {"first.jpg", "second.jpg", "third.jpg"}, "jpgtest - first.jpg");
    wait_shown(x, run, picture_rows("first.jpg  320 x 200"));
    // One key, taken once: the second picture, alone on a cleared window, and there it stays.
    harness::press_key(x, run.window, "space");
    Shown shown = wait_shown(x, run, picture_rows("second.jpg  200 x 150"));
    EXPECT_EQ(harness::first_difference(shown.shot, expected_window(reference_rgb(second), 0, 0, shown.rows)), "");
    expect_title(x, run, "jpgtest - second.jpg");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(harness::net_wm_name(x, run.window), "jpgtest - second.jpg") << "one key showed more than one picture";
    ASSERT_TRUE(run.process->running());
    if (close_button)
      harness::send_close(x, run.window);
    else
      harness::press_key(x, run.window, "Escape");
    expect_exit(run, 0, {"first.jpg", "second.jpg"});  // the third is never shown: no key waits for it
  }
}

// A file that cannot be read is reported in the window and the run goes on; it is not created.
TEST(Window, MissingFileIsReportedAndTheRunGoesOn) {
  const Bytes jpg = mkjpeg::encode_jpeg(mkjpeg::test_card(320, 200), {});
  RunFolder folder;
  folder.put("card.jpg", jpg);
  harness::XServer x;
  WindowRun run(x, folder, {"missing.jpg", "card.jpg"}, "jpgtest - missing.jpg");
  // The system's reason is the platform's own sentence.
  const std::regex reason(under_wine() ? R"(Not read: \S.*\S)" : "Not read: No such file or directory");
  Shown shown = wait_shown(x, run, {literal("missing.jpg"), reason});
  EXPECT_EQ(harness::first_difference(shown.shot, expected_window(Reference(), 0, 0, shown.rows)), "");
  harness::press_key(x, run.window, "space");
  wait_shown(x, run, picture_rows("card.jpg  320 x 200"));
  expect_title(x, run, "jpgtest - card.jpg");
  harness::press_key(x, run.window, "space");
  harness::Exit e = run.process->wait(20);
  EXPECT_EQ(e.code, 2) << e.describe() << "\nstderr: " << e.err;
  EXPECT_NE(e.err.find("missing.jpg"), std::string::npos) << e.err;
  EXPECT_FALSE(fs::exists(folder.dir / "missing.jpg"));
}

// --lib naming no file: the message in the window and on stderr, and a key ends the run with 2.
TEST(Window, LibraryPathThatDoesNotExistIsShownAndAKeyEnds) {
  RunFolder folder;
  folder.put("card.jpg", mkjpeg::encode_jpeg(mkjpeg::test_card(320, 200), {}));
  harness::XServer x;
  WindowRun run(x, folder, {"--lib", "nothere/" + build().library, "card.jpg"}, "jpgtest");
  const std::string message = "JPEG library not found: nothere/" + build().library;
  // The loader's reason follows: the platform's own sentence.
  Shown shown = wait_shown(x, run, {std::regex(escaped(message) + (under_wine() ? R"(: \S.*\S)" : ": No such file or directory"))});
  EXPECT_EQ(harness::first_difference(shown.shot, expected_window(Reference(), 0, 0, shown.rows)), "");
  harness::press_key(x, run.window, "Return");
  harness::Exit e = run.process->wait(20);
  EXPECT_EQ(e.code, 2) << e.describe() << "\nstderr: " << e.err;
  EXPECT_NE(e.err.find(message), std::string::npos) << e.err;
}

// Views of a 1000 x 700 picture: the arrow keys move by one step; many presses stop at the edges.
TEST(Window, ArrowKeysPanALargePicture) {
  const Bytes jpg = mkjpeg::encode_jpeg(mkjpeg::photo(1000, 700), {});
  const Reference picture = reference_rgb(jpg);
  const int max_x = 1000 - kWidth, max_y = 700 - kHeight;
  RunFolder folder;
  folder.put("large.jpg", jpg);
  harness::XServer x;
  WindowRun run(x, folder, {"large.jpg"}, "jpgtest - large.jpg");
  Shown shown = wait_shown(x, run, picture_rows("large.jpg  1000 x 700"));
  EXPECT_EQ(harness::first_difference(shown.shot, expected_window(picture, 0, 0, shown.rows)), "");

  // One press of Right: the view moves right by the program's step, whatever it is.
  harness::press_key(x, run.window, "Right");
  auto picture_at = [&picture](int px, int py) {
    const uint8_t* p = &picture.pixels[(size_t(py) * size_t(picture.width) + size_t(px)) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  int step = 0;
  for (double end = harness::now_s() + 10; step == 0 && harness::now_s() < end;) {
    const harness::Screenshot shot = harness::screenshot(x, run.window);
    for (int dx = 1; dx <= max_x && step == 0; dx++)
      if (shot.at(kWidth - 1, kHeight - 1) == picture_at(dx + kWidth - 1, kHeight - 1) &&
          harness::first_difference(shot, expected_window(picture, dx, 0, shown.rows)).empty())
        step = dx;
  }
  ASSERT_GT(step, 0) << "one Right did not show the picture moved right";
  ASSERT_LT(step, max_y) << "a step this large leaves no room to test";

  const struct {
    const char* key;
    int presses;
    int x, y;  // the view's top-left corner in the picture afterwards
  } moves[] = {
      {"Down", 1, step, step},
      {"Right", 40, max_x, step},
      {"Down", 40, max_x, max_y},
      {"Left", 1, max_x - step, max_y},
      {"Up", 1, max_x - step, max_y - step},
      {"Left", 40, 0, max_y - step},
      {"Up", 40, 0, 0},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(std::string(move.key) + " x " + std::to_string(move.presses));
    for (int i = 0; i < move.presses; i++) harness::press_key(x, run.window, move.key);
    harness::wait_screenshot(x, run.window, expected_window(picture, move.x, move.y, shown.rows));
  }
  ASSERT_TRUE(run.process->running()) << "an arrow key ended the run";
  harness::press_key(x, run.window, "Return");
  expect_exit(run, 0, {"large.jpg"});
}

TEST(Window, FolderShowsItsJpegFilesInOrder) {
  RunFolder folder;
  const struct {
    const char* file;
    int width, height;
  } shown_files[] = {{"A.JPG", 120, 90}, {"b.jpg", 200, 100}, {"c.jpeg", 80, 60}};
  std::vector<Bytes> files;
  for (const auto& f : shown_files) {
    files.push_back(mkjpeg::encode_jpeg(mkjpeg::test_card(f.width, f.height), {}));
    folder.put(fs::path("pictures") / f.file, files.back());
  }
  // Not shown: other names, and what lies in a folder within.
  folder.put("pictures/d.png", files[0]);
  folder.put("pictures/notes.txt", {'x'});
  folder.put("pictures/inner/e.jpg", files[0]);
  harness::XServer x;
  WindowRun run(x, folder, {"pictures"}, "jpgtest - A.JPG");
  for (size_t i = 0; i < std::size(shown_files); i++) {
    const auto& f = shown_files[i];
    SCOPED_TRACE(f.file);
    const std::string name_row = std::string(f.file) + "  " + std::to_string(f.width) + " x " + std::to_string(f.height);
    Shown shown = wait_shown(x, run, picture_rows(name_row));
    EXPECT_EQ(harness::first_difference(shown.shot, expected_window(reference_rgb(files[i]), 0, 0, shown.rows)), "");
    expect_title(x, run, std::string("jpgtest - ") + f.file);
    harness::press_key(x, run.window, "n");
  }
  expect_exit(run, 0, {"pictures/A.JPG", "pictures/b.jpg", "pictures/c.jpeg"});
}

// Rows 4 and 5: the later calls' figures, and the comparison with libjpeg-turbo's decode.
TEST(Window, RepeatAndCheckRows) {
  const Bytes jpg = mkjpeg::encode_jpeg(mkjpeg::test_card(320, 200), {});
  const double megapixels = 320 * 200 / 1e6;
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* library;  // a stand-in library, or null for the real one
    bool repeat;
    const char* check_row;  // row 5, or null for none
    int exit_code;
  } cases[] = {
      {"repeat", {"--repeat", "5"}, nullptr, true, nullptr, 0},
      {"check", {"--check"}, nullptr, false, "identical to libjpeg-turbo", 0},
      {"both", {"--repeat=3", "--check"}, nullptr, true, "identical to libjpeg-turbo", 0},
      {"altered pixels", {"--check"}, "altered", false, "3 pixels differ from libjpeg-turbo, by at most 32", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFolder folder(c.library ? testlib(c.library) : build().real_lib);
    folder.put("card.jpg", jpg);
    std::vector<std::string> args = c.options;
    args.push_back("card.jpg");
    harness::XServer x;
    WindowRun run(x, folder, args, "jpgtest - card.jpg");
    std::vector<std::regex> patterns = picture_rows("card.jpg  320 x 200");
    // With --check alone, row 4 stays empty.
    patterns.push_back(c.repeat ? kRepeatRow : std::regex(""));
    if (c.check_row) patterns.push_back(literal(c.check_row));
    Shown shown = wait_shown(x, run, patterns);
    // The altered pixels lie under row 1's text, so the window shows the reference there too.
    EXPECT_EQ(harness::first_difference(shown.shot, expected_window(reference_rgb(jpg), 0, 0, shown.rows)), "");
    if (c.repeat) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(shown.rows[3], m, kRepeatRow)) << shown.rows[3];
      const double median = std::stod(m.str(1)), minimum = std::stod(m.str(2)), mpix = std::stod(m.str(3));
      EXPECT_LE(minimum, median);
      // MP/s from the median, as far as the rounding of both lets it be told.
      if (median > 1e-5) {
        EXPECT_GE(mpix, megapixels / (median + 5e-7) - 0.05) << shown.rows[3];
        EXPECT_LE(mpix, megapixels / (median - 5e-7) + 0.05) << shown.rows[3];
      }
    }
    harness::press_key(x, run.window, "Return");
    expect_exit(run, c.exit_code, {"card.jpg"});
  }
}

// The stand-in library takes 400 ms a read: while the later calls run, row 4 counts them, over
// the first call's rows and picture, until the figures replace it.
TEST(Window, RepeatShowsProgressUntilItsFigures) {
  const int calls = 8;
  RunFolder folder(testlib("slowread"));
  folder.put("slow.jpg", mkjpeg::encode_jpeg(mkjpeg::test_card(64, 64), {}));
  harness::XServer x;
  WindowRun run(x, folder, {"--repeat", std::to_string(calls), "slow.jpg"}, "jpgtest - slow.jpg",
          {"JDEC_SLOWREAD_MS=400"});
  Reference green;  // what the stand-in decodes every picture to
  green.width = green.height = 64;
  for (int i = 0; i < 64 * 64; i++) green.pixels.insert(green.pixels.end(), {0, 255, 0});

  std::vector<std::regex> progress = picture_rows("slow.jpg  64 x 64");
  progress.push_back(kProgressRow);
  std::vector<int> counts;  // the counts seen, in order
  for (double end = harness::now_s() + 30; harness::now_s() < end;) {
    const harness::Screenshot shot = harness::screenshot(x, run.window);
    const std::vector<std::string> rows = matched_rows(harness::read_rows(shot), progress);
    if (rows.size() < progress.size()) {
      if (!counts.empty()) break;  // the figures have replaced it
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_match(rows[3], m, kProgressRow));
    const int done = std::stoi(m.str(1));
    EXPECT_EQ(std::stoi(m.str(2)), calls) << rows[3];
    if (counts.empty() || counts.back() != done) {
      counts.push_back(done);
      EXPECT_EQ(harness::first_difference(shot, expected_window(green, 0, 0, rows)), "") << rows[3];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(counts.empty()) << "no progress row was seen";
  for (size_t i = 1; i < counts.size(); i++) EXPECT_LT(counts[i - 1], counts[i]) << "counts went back";
  // Counts between the first and the last call: the window moved while the calls ran.
  int inside = 0;
  for (int count : counts) inside += count > 1 && count < calls;
  EXPECT_GE(inside, 3) << "too few progress rows while 8 calls took 3.2 s";

  std::vector<std::regex> done = picture_rows("slow.jpg  64 x 64");
  done.push_back(kRepeatRow);
  wait_shown(x, run, done);
  harness::press_key(x, run.window, "q");
  expect_exit(run, 0, {"slow.jpg"});
}

// The whole of `picture` as the window's F key shows it: scaled to fit 640 x 480, never
// enlarged, each shown pixel the rounded average of the source pixels in its box (source rows
// and columns split evenly: column c takes x from c*W/w to (c+1)*W/w).
Reference fitted(const Reference& picture) {
  int w = picture.width, h = picture.height;
  if (w > kWidth || h > kHeight) {
    if (int64_t(w) * kHeight >= int64_t(h) * kWidth) {
      h = std::max<int>(1, int(int64_t(h) * kWidth / w));
      w = kWidth;
    } else {
      w = std::max<int>(1, int(int64_t(w) * kHeight / h));
      h = kHeight;
    }
  }
  Reference out;
  out.width = w;
  out.height = h;
  out.pixels.resize(size_t(w) * size_t(h) * 3);
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++) {
      const int64_t x0 = int64_t(c) * picture.width / w, x1 = int64_t(c + 1) * picture.width / w;
      const int64_t y0 = int64_t(r) * picture.height / h, y1 = int64_t(r + 1) * picture.height / h;
      for (int k = 0; k < 3; k++) {
        uint64_t sum = 0;
        for (int64_t y = y0; y < y1; y++)
          for (int64_t x = x0; x < x1; x++) sum += picture.pixels[(size_t(y) * size_t(picture.width) + size_t(x)) * 3 + size_t(k)];
        const uint64_t count = uint64_t((x1 - x0) * (y1 - y0));
        out.pixels[(size_t(r) * size_t(w) + size_t(c)) * 3 + size_t(k)] = uint8_t((sum + count / 2) / count);
      }
    }
  return out;
}

// F fits the whole picture in the window and back, H hides and shows the rows, Home returns to
// the top-left unscaled view from anywhere; none of them moves on to the next picture.
TEST(Window, FitHideAndHomeKeys) {
  const Bytes jpg = mkjpeg::encode_jpeg(mkjpeg::photo(1600, 900), {});
  const Reference picture = reference_rgb(jpg);
  const Reference fit = fitted(picture);
  ASSERT_EQ(fit.width, 640);
  ASSERT_EQ(fit.height, 360);
  RunFolder folder;
  folder.put("wide.jpg", jpg);
  folder.put("next.jpg", jpg);
  harness::XServer x;
  WindowRun run(x, folder, {"wide.jpg", "next.jpg"}, "jpgtest - wide.jpg");
  const Shown shown = wait_shown(x, run, picture_rows("wide.jpg  1600 x 900"));
  EXPECT_EQ(harness::first_difference(shown.shot, expected_window(picture, 0, 0, shown.rows)), "");
  const struct {
    const char* key;
    const Reference& view;
    int x, y;
    bool rows;
  } steps[] = {
      {"f", fit, 0, 0, true},          {"h", fit, 0, 0, false},     {"F", picture, 0, 0, false},
      {"Right", picture, 64, 0, false}, {"Down", picture, 64, 64, false}, {"h", picture, 64, 64, true},
      {"f", fit, 0, 0, true},          {"Right", fit, 0, 0, true},  {"Home", picture, 0, 0, true},
      {"Right", picture, 64, 0, true}, {"Home", picture, 0, 0, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.key);
    harness::press_key(x, run.window, step.key);
    harness::wait_screenshot(x, run.window,
                             expected_window(step.view, step.x, step.y, step.rows ? shown.rows : std::vector<std::string>{}));
  }
  EXPECT_EQ(harness::net_wm_name(x, run.window), "jpgtest - wide.jpg");
  harness::press_key(x, run.window, "Escape");
  expect_exit(run, 0, {"wide.jpg"});
}

// A picture wider than a screen image holds (10000 pixels) is shown, panned and fitted whole.
TEST(Window, PictureWiderThanAScreenImageIsShown) {
  const Bytes jpg = mkjpeg::encode_jpeg(mkjpeg::photo(10000, 600), {});
  const Reference picture = reference_rgb(jpg);
  RunFolder folder;
  folder.put("wide.jpg", jpg);
  harness::XServer x;
  WindowRun run(x, folder, {"--check", "wide.jpg"}, "jpgtest - wide.jpg");
  std::vector<std::regex> rows = picture_rows("wide.jpg  10000 x 600");
  rows.push_back(std::regex(""));
  rows.push_back(literal("identical to libjpeg-turbo"));
  const Shown shown = wait_shown(x, run, rows);
  EXPECT_EQ(harness::first_difference(shown.shot, expected_window(picture, 0, 0, shown.rows)), "");
  harness::press_key(x, run.window, "h");
  for (int i = 0; i < 3; i++) harness::press_key(x, run.window, "Right");
  harness::wait_screenshot(x, run.window, expected_window(picture, 192, 0, {}));
  harness::press_key(x, run.window, "Down");
  harness::wait_screenshot(x, run.window, expected_window(picture, 192, 64, {}));
  harness::press_key(x, run.window, "f");
  harness::wait_screenshot(x, run.window, expected_window(fitted(picture), 0, 0, {}));
  harness::press_key(x, run.window, "q");
  expect_exit(run, 0, {"wide.jpg"});
}

// With --check, D shows the map of the differences from libjpeg-turbo's decode (black where
// they agree, each channel's difference scaled so that the largest is 255) and back.
TEST(Window, DifferenceMapKey) {
  const Bytes jpg = mkjpeg::encode_jpeg(mkjpeg::test_card(320, 200), {});
  const Reference picture = reference_rgb(jpg);
  RunFolder folder(testlib("altered"));
  folder.put("card.jpg", jpg);
  harness::XServer x;
  WindowRun run(x, folder, {"--check", "card.jpg"}, "jpgtest - card.jpg");
  std::vector<std::regex> patterns = picture_rows("card.jpg  320 x 200");
  patterns.push_back(std::regex(""));
  patterns.push_back(literal("3 pixels differ from libjpeg-turbo, by at most 32"));
  wait_shown(x, run, patterns);
  // What the altered library decodes: one bit flipped in pixel 0's red (1), pixel 1's green (4)
  // and pixel 2's blue (32).
  Reference altered = picture;
  altered.pixels[0] ^= 0x01;
  altered.pixels[3 + 1] ^= 0x04;
  altered.pixels[6 + 2] ^= 0x20;
  harness::press_key(x, run.window, "h");
  harness::wait_screenshot(x, run.window, expected_window(altered, 0, 0, {}));
  Reference map;
  map.width = 320;
  map.height = 200;
  map.pixels.assign(size_t(320) * 200 * 3, 0);
  map.pixels[0] = (1 * 255 + 16) / 32;
  map.pixels[3 + 1] = (4 * 255 + 16) / 32;
  map.pixels[6 + 2] = 255;
  harness::press_key(x, run.window, "d");
  harness::wait_screenshot(x, run.window, expected_window(map, 0, 0, {}));
  harness::press_key(x, run.window, "D");
  harness::wait_screenshot(x, run.window, expected_window(altered, 0, 0, {}));
  harness::press_key(x, run.window, "Return");
  expect_exit(run, 1, {"card.jpg"});
}

// Keys pressed while a picture decodes were meant for the one before: they are dropped, so the
// picture stays until a key is pressed after it is shown.
TEST(Window, KeysPressedWhileDecodingAreDropped) {
  RunFolder folder(testlib("slowread"));
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) folder.put(name, mkjpeg::encode_jpeg(mkjpeg::test_card(64, 64), {}));
  harness::XServer x;
  // The window is there from the start, titled by the program until the first picture is out.
  WindowRun run(x, folder, {"a.jpg", "b.jpg", "c.jpg"}, under_wine() ? "jpgtest - a.jpg" : "jpgtest",
                {"JDEC_SLOWREAD_MS=1500"});
  if (!under_wine()) {
    harness::press_key(x, run.window, "x");
    harness::press_key(x, run.window, "space");
  }
  wait_shown(x, run, picture_rows("a.jpg  64 x 64"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(harness::net_wm_name(x, run.window), "jpgtest - a.jpg") << "a key from before a.jpg was shown counted";
  harness::press_key(x, run.window, "space");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // b.jpg's read has begun
  harness::press_key(x, run.window, "space");
  harness::press_key(x, run.window, "y");
  wait_shown(x, run, picture_rows("b.jpg  64 x 64"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(harness::net_wm_name(x, run.window), "jpgtest - b.jpg") << "a key pressed while b.jpg decoded counted";
  harness::press_key(x, run.window, "Escape");
  expect_exit(run, 0, {"a.jpg", "b.jpg"});
}

// Row 6 gives the library's sentence for a status other than 0; rows 4 and 5 stay empty.
TEST(Window, SentenceRowForAStatusOtherThanZero) {
  RunFolder folder;
  folder.put("damaged.jpg", mkjpeg::fixture("truncated-half"));
  harness::XServer x;
  WindowRun run(x, folder, {"damaged.jpg"}, "jpgtest - damaged.jpg");
  const std::string sentence = "The picture was decoded, but the data ended early; the missing part is grey or has";
  wait_shown(x, run, {literal("damaged.jpg  320 x 200"), literal("jpgloadm result is  1"), kTimeRow, std::regex(""),
                      std::regex(""), literal(sentence.substr(0, 80))});
  harness::press_key(x, run.window, "Return");
  expect_exit(run, 1, {"damaged.jpg"});
}

// A name that is not valid UTF-8 gives a valid title, each bad byte as U+FFFD; its line keeps
// the bytes.
TEST(Window, InvalidUtf8NameGivesAValidTitle) {
  if (under_wine()) GTEST_SKIP() << "Wine turns the Linux name into UTF-16 by its own rules";
  const std::string name = "bad\xff name\xc3.jpg";
  RunFolder folder;
  folder.put(name, mkjpeg::encode_jpeg(mkjpeg::test_card(64, 48), {}));
  harness::XServer x;
  WindowRun run(x, folder, {name}, "jpgtest - bad\xef\xbf\xbd name\xef\xbf\xbd.jpg");
  expect_title(x, run, "jpgtest - bad\xef\xbf\xbd name\xef\xbf\xbd.jpg");
  harness::press_key(x, run.window, "Return");
  expect_exit(run, 0, {name});
}

// With two libraries the window shows the first library's decode and one row for each library
// below the others: its status, time, and for the second the ratio and the comparison of pixels.
TEST(Window, SeveralLibrariesGiveARowEach) {
  const Bytes jpg = mkjpeg::encode_jpeg(mkjpeg::test_card(320, 200), {});
  RunFolder folder;
  folder.put("card.jpg", jpg);
  std::vector<std::string> args = {"--repeat", "7"};
  for (const char* copy : {"a", "b"}) {
    fs::create_directory(folder.dir / copy);
    fs::copy_file(build().real_lib, folder.dir / copy / build().library);
    args.insert(args.end(), {"--lib", std::string(copy) + "/" + build().library});
  }
  args.push_back("card.jpg");
  harness::XServer x;
  WindowRun run(x, folder, args, "jpgtest - card.jpg");
  const std::string time = R"(status 0, \d{1,3}\.\d{6} sec, )";
  std::vector<std::regex> patterns = picture_rows("card.jpg  320 x 200");
  patterns.push_back(kRepeatRow);
  patterns.push_back(std::regex("1\\. " + time + "a/" + build().library));
  patterns.push_back(std::regex("2\\. " + time + R"(ratio \d+\.\d{3} \(\d+\.\d{3}-\d+\.\d{3}\), identical, b/)" +
                                build().library));
  Shown shown = wait_shown(x, run, patterns);
  EXPECT_EQ(harness::first_difference(shown.shot, expected_window(reference_rgb(jpg), 0, 0, shown.rows)), "");
  harness::press_key(x, run.window, "Return");
  harness::Exit e = run.process->wait(20);
  EXPECT_EQ(e.code, 0) << e.describe() << "\nstderr: " << e.err;
  EXPECT_EQ(e.err.rfind("b/" + build().library + ": ", 0), 0u) << e.err;
}

}  // namespace
