// --isolate end to end: a library that crashes on one picture and hangs on another loses only
// those two, each reported with its cause; without --isolate a crash still leaves every line
// finished before it on stdout.
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_build.h"
#include "harness.h"
#include "mkjpeg.h"
#include "run_folder.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> result;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    result.push_back(line.substr(start, tab - start));
  result.push_back(line.substr(start));
  return result;
}

// A sanitizer build must let the crash be a crash, as the release build does.
std::vector<std::string> crash_env() {
  const char* asan = getenv("ASAN_OPTIONS");
  return {"ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":handle_segv=0"};
}

// The trap library: green 64 x 64 pictures, but a crash on "jdec-crash" and a hang on
// "jdec-hang". Every other picture keeps its line.
TEST(Isolate, CrashAndHangLoseOnlyTheirPictures) {
  RunFolder f(testlib("trap"));
  f.put("pictures/a.jpg", text("first"));
  f.put("pictures/b.jpg", text("jdec-crash"));
  f.put("pictures/c.jpg", text("jdec-hang"));
  f.put("pictures/d.jpg", text("last"));
  const ToolRun run = run_tool(f, {"--no-window", "--isolate", "--timeout", "2", "--repeat", "3", "pictures"}, crash_env());
  EXPECT_EQ(run.code, 3) << run.err;
  const std::vector<std::string> lines = run.lines();
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[0].rfind("file\twidth\theight\tstatus\t", 0), 0u);
  const struct {
    const char* file;
    const char* status;
    std::string message;
  } want[] = {
      {"pictures/a.jpg", "0", "test library status"},
      {"pictures/b.jpg", "crashed", under_wine() ? "0xC0000005" : "SIGSEGV"},
      {"pictures/c.jpg", "timeout", "no end after 2 s"},
      {"pictures/d.jpg", "0", "test library status"},
  };
  for (size_t i = 0; i < std::size(want); i++) {
    const std::vector<std::string> f_ = fields(lines[i + 1]);
    ASSERT_EQ(f_.size(), 11u) << lines[i + 1];
    EXPECT_EQ(f_[0], want[i].file);
    EXPECT_EQ(f_[3], want[i].status) << lines[i + 1];
    EXPECT_EQ(f_[9], want[i].message) << lines[i + 1];
    if (f_[3] == "0") {
      EXPECT_EQ(f_[1] + "x" + f_[2], "64x64");
      EXPECT_NE(f_[5], "-") << "the later calls ran in the child";
    }
  }
  EXPECT_NE(run.err.find("jpgtest: pictures/b.jpg: crashed: " + want[1].message + "\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("jpgtest: pictures/c.jpg: timeout: no end after 2 s\n"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("4 pictures: 2 decoded, 0 with warnings, 0 failed, 0 unread, 0 differ, 2 crashed\n"),
            std::string::npos)
      << run.err;
}

// With the real library the children give what one process gives: the same lines (but the
// times), the same exit status and the same summary; two libraries still compare.
TEST(Isolate, ChildrenGiveTheLinesOfOneProcess) {
  RunFolder f;
  f.put("card.jpg", mkjpeg::fixture("card-640x480"));
  f.put("damaged.jpg", mkjpeg::fixture("truncated-half"));
  f.put("text.jpg", text("not a JPEG"));
  fs::copy_file(build().real_lib, f.dir / ("second-" + build().library));
  const std::vector<std::string> args = {"--no-window", "--check", "--format", "json", "--lib", build().library,
                                         "--lib", "second-" + build().library, "card.jpg", "damaged.jpg",
                                         "missing.jpg", "text.jpg"};
  std::vector<std::string> isolated_args = args;
  isolated_args.insert(isolated_args.begin(), "--isolate");
  const ToolRun plain = run_tool(f, args), isolated = run_tool(f, isolated_args);
  EXPECT_EQ(isolated.code, plain.code);
  EXPECT_EQ(plain.code, 2);
  // Times differ from run to run: compare the lines with every number after "_s" masked.
  auto untimed = [](const std::vector<std::string>& lines) {
    std::vector<std::string> result;
    static const std::regex time(R"re("(first_s|median_s|min_s|mpix_s|mean_s|stdev_s|p90_s|max_s|cpu_s|ratio|ratio_low|ratio_high)":[-0-9.e]+)re");
    for (const std::string& l : lines) result.push_back(std::regex_replace(l, time, "\"$1\":T"));
    return result;
  };
  EXPECT_EQ(untimed(isolated.lines()), untimed(plain.lines()));
  EXPECT_EQ(isolated.lines().size(), 8u) << isolated.out;
  const std::string summary = "4 pictures: 1 decoded, 1 with warnings, 1 failed, 1 unread, 1 differ";
  EXPECT_NE(plain.err.find(summary + "\n"), std::string::npos) << plain.err;
  EXPECT_NE(isolated.err.find(summary + ", 0 crashed\n"), std::string::npos) << isolated.err;
  EXPECT_NE(isolated.err.find("second-" + build().library + ": "), std::string::npos) << isolated.err;
}

// Without --isolate the header and each finished line are out before the crash.
TEST(Isolate, WithoutItACrashKeepsTheFinishedLines) {
  RunFolder f(testlib("trap"));
  f.put("a.jpg", text("first"));
  f.put("b.jpg", text("jdec-crash"));
  f.put("c.jpg", text("never"));
  for (const bool pipe : {false, true}) {
    const ToolRun run = run_tool(f, {"--no-window", "a.jpg", "b.jpg", "c.jpg"}, crash_env(), Via("", pipe));
    EXPECT_NE(run.code, 0);
    const std::vector<std::string> lines = run.lines();
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(lines[1].rfind("a.jpg\t64\t64\t0\t", 0), 0u) << lines[1];
  }
}

TEST(Isolate, UsageErrors) {
  RunFolder f;
  f.put("card.jpg", mkjpeg::fixture("red-320x200-rgb"));
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--isolate", "card.jpg"}, "jpgtest: --isolate needs --no-window"},
      {{"--no-window", "--timeout", "5", "card.jpg"}, "jpgtest: --timeout needs --isolate"},
      {{"--no-window", "--isolate", "--timeout", "0", "card.jpg"},
       "jpgtest: --timeout: '0' is not above 0 (at most 1000000)"},
      {{"--no-window", "--isolate", "--timeout=soon", "card.jpg"}, "jpgtest: --timeout: 'soon' is not a number"},
  };
  for (const auto& c : cases) {
    const ToolRun run = run_tool(f, c.args);
    EXPECT_EQ(run.code, 2) << c.message;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.message + "\nTry 'jpgtest --help'.\n");
  }
}

}  // namespace
