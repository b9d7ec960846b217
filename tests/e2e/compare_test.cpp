// jpgtest comparing libraries and checking every call, without a window: several --lib in one
// run, --check on later calls and --tolerance, --save's PNG files read back, --format csv and
// json, --warmup, --recursive, the summary on stderr and the progress line on a terminal.
#include <png.h>
#include <poll.h>
#include <pty.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e_build.h"
#include "harness.h"
#include "mkjpeg.h"
#include "reference.h"
#include "run_folder.h"
#include "tool_run.h"

namespace {

// The expected line of a run with several libraries, its times masked: `ratio` "1.000" for the
// first library, else "R"; `interval` "-" or "R" (both ends).
std::string several_line(const std::string& file, const std::string& lib, int width, int height, int status,
                         const std::string& check, const std::string& ratio, const std::string& interval,
                         const std::string& same, bool repeated) {
  const std::string l = line(file, width, height, status, 0, "Success.", check, repeated);
  return l.substr(0, file.size()) + "\t" + lib + l.substr(file.size()) + "\t" + ratio + "\t" + interval + "\t" +
         interval + "\t" + same;
}

// Two copies of a library file in two folders of the run folder, under the name the program
// loads: "a/NAME" and "b/NAME".
std::vector<std::string> two_copies(const RunFolder& f, const std::string& library) {
  std::vector<std::string> paths;
  for (const char* folder : {"a", "b"}) {
    fs::create_directory(f.dir / folder);
    fs::copy_file(library, f.dir / folder / build().library);
    paths.push_back(std::string(folder) + "/" + build().library);
  }
  return paths;
}

// The same build twice: identical pixels, and ratios whose 95 % interval holds 1. Such an
// interval misses the truth about one run in twenty even when nothing differs, and the calls of
// one run share where the machine puts them (on one thread here, 2 of 16 intervals missed 1 in
// 8 runs), so a run may be tried five times; missing it five times in a row says the
// comparison itself is biased.
TEST(Compare, TheSameBuildTwiceIsIdenticalAndItsIntervalHolds1) {
  RunFolder f;
  f.put("card.jpg", mkjpeg::fixture("card-640x480"));
  f.put("photo.jpg", mkjpeg::encode_jpeg(mkjpeg::photo(1200, 900), {}));
  const std::vector<std::string> libs = two_copies(f, build().real_lib);
  const std::vector<std::string> args = {"--no-window", "--check", "--repeat", "15", "--lib", libs[0], "--lib",
                                         libs[1], "card.jpg", "photo.jpg"};
  const std::regex summary_re(libs[1] + R"(: (\d+\.\d{3}) of )" + libs[0] +
                              R"( \((\d+\.\d{3})-(\d+\.\d{3})\) over 2 pictures; 0 differ\n)");
  bool holds = false;
  for (int attempt = 0; attempt < 5 && !holds; attempt++) {
    const ToolRun run = run_tool(f, args, {"JDEC_THREADS=1"});
    ASSERT_EQ(run.code, 0) << run.err;
    ASSERT_EQ(masked_lines(run, true),
              (std::vector<std::string>{
                  kSeveralHeader,
                  several_line("card.jpg", libs[0], 640, 480, 0, "identical", "1.000", "-", "-", true),
                  several_line("card.jpg", libs[1], 640, 480, 0, "identical", "R", "R", "identical", true),
                  several_line("photo.jpg", libs[0], 1200, 900, 0, "identical", "1.000", "-", "-", true),
                  several_line("photo.jpg", libs[1], 1200, 900, 0, "identical", "R", "R", "identical", true)}));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.err, m, summary_re)) << run.err;
    EXPECT_EQ(m.suffix().str(), summary(2, 2, 0, 0, 0, 0));
    const double mean = std::stod(m[1]), low = std::stod(m[2]), high = std::stod(m[3]);
    EXPECT_LE(low, mean);
    EXPECT_LE(mean, high);
    holds = low <= 1 && 1 <= high;
    for (const std::string& l : run.lines()) {
      std::vector<std::string> fields;
      size_t start = 0;
      for (size_t tab; (tab = l.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(l.substr(start, tab - start));
      if (fields.size() != 15 || fields[1] != libs[1]) continue;
      const double ratio = std::stod(fields[12]), lo = std::stod(fields[13]), hi = std::stod(fields[14]);
      EXPECT_LE(lo, ratio) << l;
      EXPECT_LE(ratio, hi) << l;
      holds = holds && lo <= 1 && 1 <= hi;
    }
  }
  EXPECT_TRUE(holds) << "five runs in a row with an interval that misses 1";
}

// Another build (three pixels changed) against ours: its pixels differ, the exit status says
// so, and with fewer than 6 pairs there is no interval. The window-free lines come one per
// picture and library, the first library first.
TEST(Compare, ADifferentLibraryDiffersAndExitsWithOne) {
  RunFolder f;
  f.put("card.jpg", mkjpeg::fixture("card-640x480"));
  f.put("text.jpg", Bytes{'x'});
  const std::string real = "a/" + build().library;
  two_copies(f, build().real_lib);
  const ToolRun run = run_tool(f, {"--no-window", "--lib", real, "--lib", testlib("altered"), "card.jpg", "text.jpg"});
  EXPECT_EQ(run.code, 1) << run.err;
  const std::vector<std::string> lines = masked_lines(run, false);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[1], several_line("card.jpg", real, 640, 480, 0, "-", "1.000", "-", "-", false));
  std::string altered = several_line("card.jpg", testlib("altered"), 640, 480, 0, "-", "R", "-", "differs:3:32", false);
  altered.replace(altered.find("Success."), 8, "test library status");
  EXPECT_EQ(lines[2], altered);
  // A file neither decodes: no ratio to the first library's, nothing compared.
  EXPECT_EQ(lines[3].substr(0, 9 + real.size()), "text.jpg\t" + real);
  EXPECT_TRUE(std::regex_search(lines[4], std::regex("\tR\t-\t-\t-$"))) << lines[4];
  // The mean is over the pictures both decoded with status 0: card.jpg alone.
  EXPECT_TRUE(std::regex_match(run.err, std::regex(testlib("altered") + R"(: \d+\.\d{3} of )" + real +
                                                   R"( \(-\) over 1 picture; 1 differ\n)" + summary(2, 1, 0, 1, 0, 1))))
      << run.err;
  // The pixels alone make the exit status 1.
  const ToolRun card = run_tool(f, {"--no-window", "--lib", real, "--lib", testlib("altered"), "card.jpg"});
  EXPECT_EQ(card.code, 1) << card.err;
  const ToolRun same = run_tool(f, {"--no-window", "--lib", real, "--lib", "b/" + build().library, "card.jpg"});
  EXPECT_EQ(same.code, 0) << same.err;
}

// A library right on its first call and wrong on every later one fails --check: every call is
// compared, the field gives the worst, --warmup calls count, and --tolerance lets it pass.
TEST(Compare, CheckCoversEveryCallAndTolerance) {
  RunFolder f(testlib("laterwrong"));
  f.put("card.jpg", mkjpeg::fixture("card-640x480"));
  const struct {
    std::vector<std::string> args;
    std::string check;
    int code;
    int differ;
  } cases[] = {
      {{"--repeat", "1"}, "identical", 0, 0},
      {{"--repeat", "3"}, "differs:1:16", 1, 1},
      {{"--warmup", "1"}, "differs:1:16", 1, 1},
      {{"--repeat", "2", "--tolerance", "16"}, "differs:1:16", 0, 0},
      {{"--repeat", "2", "--tolerance", "15"}, "differs:1:16", 1, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--no-window", "--check", "card.jpg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = run_tool(f, args);
    const bool repeated = c.args[0] == "--repeat" && c.args[1] != "1";
    EXPECT_EQ(run.code, c.code) << c.args[0] << " " << c.args[1] << run.err;
    EXPECT_EQ(masked_lines(run, repeated),
              (std::vector<std::string>{kHeader, line("card.jpg", 640, 480, 0, 0, "test library status", c.check,
                                                       repeated)}))
        << c.args[0] << " " << c.args[1];
    EXPECT_EQ(run.err, summary(1, 1, 0, 0, 0, c.differ));
  }
}

// A PNG file read back with libpng: packed RGB rows.
std::vector<uint8_t> read_png(const fs::path& path, int* width, int* height) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  *width = int(image.width);
  *height = int(image.height);
  return rgb;
}

// --save writes each library's decode of the first call as PNG, the same pixels as
// libjpeg-turbo's, and under --check the difference map where a decode differs; subfolders of
// --recursive are kept, a folder in the way of DIR is created, and a file there replaced.
TEST(Compare, SaveWritesPicturesAndDifferenceMaps) {
  RunFolder f;
  const Bytes card = mkjpeg::fixture("card-640x480"), s422 = mkjpeg::fixture("s422-96x64");
  f.put("pictures/card.jpg", card);
  f.put("pictures/sub/s422.jpeg", s422);
  f.put("out/made/card.jpg.1.png", Bytes{'o', 'l', 'd'});
  two_copies(f, build().real_lib);
  const std::string real = "a/" + build().library;
  const ToolRun run = run_tool(f, {"--no-window", "--check", "--recursive", "--save", "out/made", "--lib", real,
                                   "--lib", testlib("altered"), "pictures"});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.err.substr(run.err.find('\n') + 1), summary(2, 2, 0, 0, 0, 2)) << run.err;
  const struct {
    std::string saved;
    const Bytes* jpg;
  } pictures[] = {{"card.jpg.1.png", &card},     {"card.jpg.2.png", &card},
                  {"sub/s422.jpeg.1.png", &s422}, {"sub/s422.jpeg.2.png", &s422}};
  for (const auto& p : pictures) {
    int width = 0, height = 0;
    const std::vector<uint8_t> rgb = read_png(f.dir / "out/made" / p.saved, &width, &height);
    const Reference want = reference_decode(*p.jpg, JCS_RGB);
    ASSERT_TRUE(want.ok);
    ASSERT_EQ(width, want.width) << p.saved;
    ASSERT_EQ(height, want.height) << p.saved;
    std::vector<uint8_t> expected = want.pixels;
    if (p.saved.find(".2.") != std::string::npos) {  // the altered library's three pixels
      expected[0] ^= 0x01;
      expected[4] ^= 0x04;
      expected[8] ^= 0x20;
    }
    EXPECT_EQ(rgb, expected) << p.saved;
  }
  // Only the altered library differs: pixel 0's red by 1, pixel 1's green by 4, pixel 2's blue by
  // 32, the largest, scaled to 255.
  EXPECT_FALSE(fs::exists(f.dir / "out/made/card.jpg.1.diff.png"));
  int width = 0, height = 0;
  const std::vector<uint8_t> map = read_png(f.dir / "out/made/card.jpg.2.diff.png", &width, &height);
  ASSERT_EQ(map.size(), size_t(640) * 480 * 3);
  std::vector<uint8_t> expected(map.size(), 0);
  expected[0] = 8;      // 1 x 255 / 32, rounded
  expected[4] = 32;     // 4 x 255 / 32
  expected[8] = 255;
  EXPECT_EQ(map, expected);
  EXPECT_TRUE(fs::exists(f.dir / "out/made/sub/s422.jpeg.2.diff.png"));

  // One library: FILE.png; a folder that cannot be made is reported with its reason, exit 2.
  const ToolRun one = run_tool(f, {"--no-window", "--save", "single", "pictures/card.jpg"});
  EXPECT_EQ(one.code, 0) << one.err;
  EXPECT_TRUE(fs::exists(f.dir / "single/card.jpg.png"));
  const ToolRun blocked = run_tool(f, {"--no-window", "--save", "pictures/card.jpg", "pictures/card.jpg"});
  EXPECT_EQ(blocked.code, 2) << blocked.err;
  const std::string named = "jpgtest: pictures/card.jpg/card.jpg.png: ";
  EXPECT_EQ(blocked.err.rfind(named, 0), 0u) << blocked.err;
  if (!under_wine()) {
    EXPECT_EQ(blocked.err, named + strerror(ENOTDIR) + "\n" + summary(1, 1, 0, 0, 0, 0));
  }
}

// --recursive takes subfolders in sorted order; .jpe and .jfif are JPEG names too.
TEST(Compare, RecursiveFoldersAndJpegNames) {
  RunFolder f;
  const Bytes red = mkjpeg::fixture("red-320x200-rgb");
  for (const char* name : {"p/b.jfif", "p/a/inner.JPE", "p/a/deeper/last.jpg", "p/c.txt", "p/z.jpe"}) f.put(name, red);
  const ToolRun flat = run_tool(f, {"--no-window", "p"});
  EXPECT_EQ(masked_lines(flat, false),
            (std::vector<std::string>{kHeader, line("p/b.jfif", 320, 200, 0, 0, "Success.", "-"),
                                      line("p/z.jpe", 320, 200, 0, 0, "Success.", "-")}));
  const ToolRun deep = run_tool(f, {"--no-window", "--recursive", "p"});
  EXPECT_EQ(deep.code, 0) << deep.err;
  EXPECT_EQ(masked_lines(deep, false),
            (std::vector<std::string>{kHeader, line("p/a/deeper/last.jpg", 320, 200, 0, 0, "Success.", "-"),
                                      line("p/a/inner.JPE", 320, 200, 0, 0, "Success.", "-"),
                                      line("p/b.jfif", 320, 200, 0, 0, "Success.", "-"),
                                      line("p/z.jpe", 320, 200, 0, 0, "Success.", "-")}));
  EXPECT_EQ(deep.err, summary(4, 4, 0, 0, 0, 0));
}

// csv quotes what needs it; json gives one object a line, numbers as numbers, "-" as null, and
// the figures of the later calls and the process's CPU time.
TEST(Compare, CsvAndJsonLines) {
  RunFolder f;
  // Windows names hold no quote.
  const std::string odd = under_wine() ? "a,b.jpg" : "a,\"b\".jpg";
  f.put(odd, mkjpeg::fixture("red-320x200-rgb"));
  const ToolRun csv = run_tool(f, {"--no-window", "--format", "csv", odd, "gone.jpg"});
  EXPECT_EQ(csv.code, 2);
  const std::vector<std::string> csv_lines = csv.lines();
  ASSERT_EQ(csv_lines.size(), 3u) << csv.out;
  EXPECT_EQ(csv_lines[0], "file,width,height,status,first_s,median_s,min_s,mpix_s,warnings,message,check");
  const std::string quoted = under_wine() ? R"("a,b\.jpg")" : R"("a,""b""\.jpg")";
  EXPECT_TRUE(std::regex_match(csv_lines[1], std::regex(quoted + R"(,320,200,0,\d+\.\d{6},-,-,\d+\.\d,0,Success\.,-)")))
      << csv_lines[1];
  EXPECT_EQ(csv_lines[2], "gone.jpg,-,-,unread,-,-,-,-,-," + missing_reason() + ",-");

  const ToolRun json = run_tool(f, {"--no-window", "--format=json", "--check", "--repeat", "4", odd, "gone.jpg"});
  EXPECT_EQ(json.code, 2);
  const std::vector<std::string> lines = json.lines();
  ASSERT_EQ(lines.size(), 2u) << json.out;
  const nlohmann::ordered_json good = nlohmann::ordered_json::parse(lines[0]),
                               gone = nlohmann::ordered_json::parse(lines[1]);
  std::vector<std::string> keys;
  for (auto it = good.begin(); it != good.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"file", "width", "height", "status", "first_s", "median_s", "min_s", "mpix_s",
                                            "warnings", "message", "check", "mean_s", "stdev_s", "p90_s", "max_s",
                                            "cpu_s", "calls"}))
      << lines[0];
  EXPECT_EQ(good["file"], odd);
  EXPECT_EQ(good["width"], 320);
  EXPECT_EQ(good["status"], 0);
  EXPECT_EQ(good["check"], "identical");
  EXPECT_EQ(good["calls"], 4);
  for (const char* k : {"first_s", "median_s", "min_s", "mpix_s", "mean_s", "stdev_s", "p90_s", "max_s", "cpu_s"})
    EXPECT_TRUE(good[k].is_number()) << k;
  EXPECT_LE(good["min_s"].get<double>(), good["median_s"].get<double>());
  EXPECT_LE(good["median_s"].get<double>(), good["max_s"].get<double>());
  EXPECT_LE(good["p90_s"].get<double>(), good["max_s"].get<double>());
  // The Windows process times count in ticks, which calls this short may all fall between.
  EXPECT_GE(good["cpu_s"].get<double>(), under_wine() ? 0 : 1e-9);
  EXPECT_EQ(gone["status"], "unread");
  EXPECT_EQ(gone["message"], missing_reason());
  for (const char* k : {"width", "first_s", "median_s", "check", "cpu_s"}) EXPECT_TRUE(gone[k].is_null()) << k;
  EXPECT_EQ(json.err, "jpgtest: gone.jpg: " + missing_reason() + "\n" + summary(2, 1, 0, 0, 1, 0));
}

// Runs the program with its stderr on a terminal (a pty) and stdout to a file; what the terminal
// got.
std::string run_on_terminal(const RunFolder& f, const std::vector<std::string>& args,
                            const std::vector<std::string>& env, int* code) {
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) throw harness::Error("forkpty failed");
  if (pid == 0) {
    const int out = open((f.top / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(out, 1) < 0 || dup2(2, 2) < 0 || chdir(f.dir.c_str()) != 0) _exit(126);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    unsetenv("DISPLAY");
    std::vector<std::string> a = {(f.dir / build().program).string()};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : a) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::string got;
  char buffer[4096];
  for (;;) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has ended
    got.append(buffer, size_t(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return got;
}

// On a terminal a run that takes over a second shows its progress on one line and clears it at
// the end; on a file or pipe (every other test) nothing of it appears.
TEST(Compare, ProgressLineOnlyOnATerminal) {
  if (under_wine()) GTEST_SKIP() << "the Windows program's console is Wine's";
  RunFolder f(testlib("slowread"));
  f.put("card.jpg", mkjpeg::fixture("card-640x480"));
  int code = -1;
  const std::string shown = run_on_terminal(f, {"--no-window", "--repeat", "12", "card.jpg"},
                                            {"JDEC_SLOWREAD_MS=150"}, &code);
  EXPECT_EQ(code, 0) << shown;
  EXPECT_NE(shown.find("\rpicture 1 of 1: card.jpg, call "), std::string::npos) << shown;
  EXPECT_TRUE(std::regex_search(shown, std::regex(R"(of 12 *\r\r +\r1 picture: 1 decoded, 0 with warnings, )")))
      << shown;
  const std::string summary_line = summary(1, 1, 0, 0, 0, 0);
  ASSERT_GE(shown.size(), summary_line.size());
  // The terminal turns "\n" into "\r\n".
  EXPECT_EQ(shown.substr(shown.size() - summary_line.size() - 1), summary_line.substr(0, summary_line.size() - 1) + "\r\n");
  EXPECT_EQ(read_text(f.top / "stdout.txt").rfind(kHeader, 0), 0u);
}

}  // namespace
