// The harness's own tests: text read-back on made-up screenshots, programs and their endings, and
// a bare Xlib window (harness_probe) for titles, hints, screenshots, keys and close requests.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "font.h"
#include "harness.h"
#include "probe_pattern.h"

namespace {

using harness::Screenshot;

void put_glyph(Screenshot* shot, int column, int row, unsigned char code) {
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x)
      shot->pixels[size_t(row * 16 + y) * size_t(shot->width) + size_t(column * 8 + x)] =
          (font8x16[code][y] & (0x80 >> x)) ? 0xFFFFFF : 0;
}

Screenshot blank(int width, int height, uint32_t fill = 0) {
  Screenshot shot;
  shot.width = width;
  shot.height = height;
  shot.pixels.assign(size_t(width) * size_t(height), fill);
  return shot;
}

TEST(ReadRows, GlyphsBlanksAndUnknownCells) {
  Screenshot shot = blank(8 * 8 + 5, 16 * 3 + 7);  // partial cells at the edges are ignored
  const char* first = "Az 9?";
  for (int i = 0; first[i]; ++i) put_glyph(&shot, i, 0, static_cast<unsigned char>(first[i]));
  put_glyph(&shot, 6, 0, 0xDB);  // a code page 437 block, beyond ASCII
  // Row 3: a gray pixel in an otherwise clean 'x', then one lone white pixel (no glyph), then 'k'.
  put_glyph(&shot, 0, 2, 'x');
  shot.pixels[size_t(2 * 16 + 3) * size_t(shot.width) + 2] = 0x808080;
  shot.pixels[size_t(2 * 16 + 5) * size_t(shot.width) + 8 + 4] = 0xFFFFFF;
  put_glyph(&shot, 2, 2, 'k');
  std::vector<std::string> rows = harness::read_rows(shot);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "Az 9? \xDB");
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2], "??k");
  EXPECT_EQ(harness::read_rows(shot, '#')[2], "##k");
  // A picture behind the text reads as markers, and white-on-black only: a coloured cell is
  // never a glyph even if its shape is.
  EXPECT_EQ(harness::read_rows(blank(16, 16, 0x102030))[0], "??");
}

TEST(FirstDifference, NamesSizeOrFirstPixel) {
  Screenshot a = blank(4, 3), b = blank(4, 3);
  EXPECT_EQ(harness::first_difference(a, b), "");
  b.pixels[6] = 0x123456;
  b.pixels[7] = 1;
  EXPECT_EQ(harness::first_difference(a, b), "pixel (2, 1): 0x000000 vs 0x123456 (2 pixels differ)");
  EXPECT_EQ(harness::first_difference(a, blank(3, 4)), "size 4x3 vs 3x4");
}

TEST(XServerTest, StopsItsServerWhenDestroyed) {
  pid_t pid;
  {
    harness::XServer server;
    pid = server.xvfb_pid;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(server.display[0], ':');
    ASSERT_NE(server.conn, nullptr);
  }
  // (Its display number may be taken by another test's server at once, so only the pid tells.)
  EXPECT_NE(kill(pid, 0), 0) << "Xvfb still running";
}

TEST(ProcessTest, ExitCodesOutputEnvironmentAndFolder) {
  harness::XServer server;
  std::string folder = std::filesystem::canonical(std::filesystem::temp_directory_path()).string();
  struct Case {
    const char* script;
    int code, signal;
    std::string out, err;
  } cases[] = {
      {"exit 3", 3, 0, "", ""},
      {"kill -SEGV $$", -1, SIGSEGV, "", ""},
      {"echo out; echo err >&2; exit 0", 0, 0, "out\n", "err\n"},
      {"echo \"$HARNESS_TEST_VALUE\"", 0, 0, "x=1 y\n", ""},
      {"echo \"$DISPLAY\"", 0, 0, server.display + "\n", ""},
      {"pwd", 0, 0, folder + "\n", ""},
      {"cat; echo done", 0, 0, "done\n", ""},  // stdin ends when wait() begins
  };
  for (const Case& c : cases) {
    harness::Process p(server, "/bin/sh", {"-c", c.script}, folder, {"HARNESS_TEST_VALUE=x=1 y"});
    harness::Exit e = p.wait();
    EXPECT_EQ(e.code, c.code) << c.script;
    EXPECT_EQ(e.signal, c.signal) << c.script;
    EXPECT_EQ(e.out, c.out) << c.script;
    EXPECT_EQ(e.err, c.err) << c.script;
  }
  harness::Process missing(server, "/nonexistent/program");
  harness::Exit e = missing.wait();
  EXPECT_EQ(e.code, 127);
  EXPECT_NE(e.err.find("exec failed"), std::string::npos) << e.err;
}

TEST(ProcessTest, TimeoutKillsAndReports) {
  harness::XServer server;
  harness::Process p(server, "/bin/sh", {"-c", "echo started; exec sleep 30"});
  p.wait_output("started");
  try {
    p.wait(0.3);
    ADD_FAILURE() << "wait did not time out";
  } catch (const harness::Error& error) {
    EXPECT_NE(std::string(error.what()).find("did not end within 0.3 s"), std::string::npos)
        << error.what();
  }
  EXPECT_NE(kill(p.pid, 0), 0) << "the program is still running";
  EXPECT_THROW(p.wait_output("never"), harness::Error);  // ended: no endless poll
}

// One probe run covers the window's properties, an exact screenshot, keys and the close request.
TEST(ProbeWindow, PropertiesScreenshotKeysAndClose) {
  harness::XServer server;
  const std::string title = "probe (1).x";  // characters a regular expression would misread
  harness::Process probe(server, PROBE_PATH, {title, "7", "probe ok"});
  harness::WindowId window = harness::find_window(server, title, probe);
  ASSERT_NE(window, 0u) << probe.err();
  EXPECT_THROW(harness::find_window(server, "probe", 0.1), harness::Error);

  harness::wait_rows(server, window, [](const auto& rows) { return rows[0].rfind("probe ok?", 0) == 0; }, 10,
                     &probe);
  EXPECT_EQ(harness::wm_name(server, window), title);
  EXPECT_EQ(harness::net_wm_name(server, window), title);
  harness::SizeHints hints = harness::size_hints(server, window);
  EXPECT_TRUE(hints.has_min && hints.has_max);
  EXPECT_EQ(hints.min_width, probe_width);
  EXPECT_EQ(hints.max_height, probe_height);
  EXPECT_TRUE(harness::supports_delete(server, window));
  harness::Geometry g = harness::client_geometry(server, window);
  EXPECT_EQ(g.width, probe_width);
  EXPECT_EQ(g.height, probe_height);
  EXPECT_EQ(harness::frame_of(server, window), window) << "no window manager, no frame";

  Screenshot expected = blank(probe_width, probe_height);
  for (int y = 0; y < probe_height; ++y)
    for (int x = 0; x < probe_width; ++x) expected.pixels[size_t(y * probe_width + x)] = probe_pixel(x, y);
  for (int i = 0; i < 8; ++i) put_glyph(&expected, i, 0, static_cast<unsigned char>("probe ok"[i]));
  harness::wait_screenshot(server, window, expected);

  std::string png = probe.capture_dir + "/shot.png";
  harness::save_png(harness::screenshot(server, window), png);
  int width = 0, height = 0;
  std::vector<uint8_t> rgb = harness::read_png_rgb(png, &width, &height);
  ASSERT_EQ(width, probe_width);
  ASSERT_EQ(height, probe_height);
  for (size_t i = 0; i < expected.pixels.size(); ++i) {
    uint32_t p = uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    ASSERT_EQ(p, expected.pixels[i]) << "PNG pixel " << i;
  }

  // X state bits: 1 Shift, 4 Control, 8 Mod1 (Alt).
  const char* keys[][2] = {{"a", "key a state 0"},         {"A", "key A state 1"},
                           {"shift+b", "key B state 1"},   {"ctrl+c", "key c state 4"},
                           {"alt+x", "key x state 8"},     {"Up", "key Up state 0"},
                           {"exclam", "key exclam state 1"}, {"Shift_L", "key Shift_L state 0"},
                           {"F11", "key F11 state 0"},     {"KP_Home", "key KP_Home state 0"}};
  for (const auto& k : keys) {
    harness::press_key(server, window, k[0]);
    probe.wait_output(std::string(k[1]) + "\n");
  }
  EXPECT_THROW(harness::press_key(server, window, "NoSuchKey"), harness::Error);
  EXPECT_THROW(harness::press_key(server, window, "hyper+a"), harness::Error);

  harness::send_close(server, window);
  probe.wait_output("close\n");
  EXPECT_TRUE(harness::window_exists(server, window));
  harness::Exit e = probe.wait();
  EXPECT_EQ(e.code, 7);
  harness::wait_gone(server, window);
  EXPECT_THROW(harness::screenshot(server, window), harness::Error);
}

TEST(ProbeWindow, WindowManagerFramesIt) {
  harness::XServer server(true);
  ASSERT_GT(server.wm_pid, 0);
  harness::Process probe(server, PROBE_PATH, {"framed", "0", "hi"});
  harness::WindowId window = harness::find_window(server, "framed", probe);
  ASSERT_NE(window, 0u);
  harness::wait_rows(server, window, [](const auto& rows) { return rows[0].rfind("hi?", 0) == 0; }, 10, &probe);
  harness::WindowId frame = harness::frame_of(server, window);
  EXPECT_NE(frame, window);
  harness::Geometry outer = harness::client_geometry(server, frame);
  EXPECT_GT(outer.height, probe_height) << "a frame with a title bar";
  harness::press_key(server, window, "q");
  probe.wait_output("key q state 0\n");
  EXPECT_EQ(probe.wait().code, 0);
}

std::string run_command(const std::string& command, int* status) {
  std::string output = std::filesystem::temp_directory_path() /
                       ("xharness-test-" + std::to_string(getpid()) + ".txt");
  int raw = std::system((command + " >" + output + " 2>&1").c_str());
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  std::filesystem::remove(output);
  return text.str();
}

TEST(XharnessCli, ShootsReadsPressesAndReportsTheExit) {
  std::string shot = std::filesystem::temp_directory_path() /
                     ("xharness-test-" + std::to_string(getpid()) + ".png");
  int status;
  std::string out = run_command(std::string(XHARNESS_PATH) + " run --title probe --shot " + shot +
                                    " --rows 1 --key a -- " + PROBE_PATH + " probe 4 'hello there'",
                                &status);
  EXPECT_EQ(status, 4) << out;
  EXPECT_NE(out.find("screenshot: " + shot + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("row 1: hello there??"), std::string::npos) << out;
  EXPECT_NE(out.find("exit: 4\n"), std::string::npos) << out;
  EXPECT_NE(out.find("key a state 0"), std::string::npos) << out;
  EXPECT_TRUE(std::filesystem::exists(shot));
  std::filesystem::remove(shot);

  out = run_command(std::string(XHARNESS_PATH) + " run --timeout 5 -- /bin/sh -c 'exit 9'", &status);
  EXPECT_EQ(status, 9) << out;
  EXPECT_NE(out.find("no window"), std::string::npos) << out;

  out = run_command(std::string(XHARNESS_PATH) + " run --rows x -- true", &status);
  EXPECT_EQ(status, 125) << out;
}

}  // namespace
