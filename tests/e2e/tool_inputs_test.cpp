// What a new user met, end to end: files that are no regular file, pictures wider than a screen
// image holds, a full standard output, libraries that cannot be loaded or lack entry points, no
// display, folders without pictures, and a truncated file the library refuses.
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> result;
  size_t start = 0;
  for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
    result.push_back(line.substr(start, tab - start));
  result.push_back(line.substr(start));
  return result;
}

// The line of `file` in the run's output, split; empty when there is none.
std::vector<std::string> line_of(const ToolRun& run, const std::string& file) {
  for (const std::string& line : run.lines())
    if (line.rfind(file + "\t", 0) == 0) return fields(line);
  return {};
}

// A FIFO, a socket and a device are no pictures: each is unread with what it is, and the run
// never waits in an open (run_tool ends a run after 60 s).
TEST(Inputs, FilesThatAreNoRegularFileAreUnreadWithoutWaiting) {
  RunFolder f;
  f.put("pictures/c.jpg", mkjpeg::fixture("red-320x200-rgb"));
  ASSERT_EQ(mkfifo((f.dir / "pictures" / "a.jpg").c_str(), 0600), 0) << strerror(errno);
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (f.dir / "pictures" / "b.jpg").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
  std::vector<std::string> args = {"--no-window", "pictures"};
  if (!under_wine()) args.push_back("/dev/null");
  const ToolRun run = run_tool(f, args);
  close(sock);
  EXPECT_EQ(run.code, 2) << run.err;
  const std::vector<std::string> fifo = line_of(run, "pictures/a.jpg"), socket_line = line_of(run, "pictures/b.jpg");
  ASSERT_EQ(fifo.size(), 11u) << run.out;
  ASSERT_EQ(socket_line.size(), 11u) << run.out;
  EXPECT_EQ(fifo[3], "unread");
  EXPECT_EQ(socket_line[3], "unread");
  EXPECT_EQ(line_of(run, "pictures/c.jpg").at(3), "0");
  // Windows sees the FIFO as a pipe; Wine's words for a socket are its own.
  EXPECT_EQ(fifo[9], under_wine() ? "not a regular file: a pipe" : "not a regular file: a FIFO");
  if (under_wine()) return;
  EXPECT_EQ(socket_line[9], "not a regular file: a socket");
  EXPECT_EQ(line_of(run, "/dev/null").at(9), "not a regular file: a character device");
  EXPECT_NE(run.err.find("jpgtest: pictures/a.jpg: not a regular file: a FIFO\n"), std::string::npos) << run.err;
}

// Reads a PNG's width and height from its IHDR chunk.
bool png_size(const Bytes& png, int* width, int* height) {
  if (png.size() < 24 || memcmp(png.data() + 12, "IHDR", 4) != 0) return false;
  auto be = [&png](size_t at) { return int(png[at]) << 24 | int(png[at + 1]) << 16 | int(png[at + 2]) << 8 | int(png[at + 3]); };
  *width = be(16);
  *height = be(20);
  return true;
}

// Wider than a screen image's 8191 pixels: decoded into the tool's own buffer with the same
// calls, checked pixel for pixel and saved.
TEST(Inputs, PicturesWiderThanAScreenImageDecodeWhole) {
  RunFolder f;
  const struct {
    int width, height;
  } sizes[] = {{8191, 16}, {8192, 16}, {10000, 24}, {65500, 8}};
  std::vector<std::string> args = {"--no-window", "--check", "--repeat", "2", "--save", "saved"};
  for (const auto& s : sizes) {
    const std::string name = "wide-" + std::to_string(s.width) + ".jpg";
    f.put(name, mkjpeg::encode_jpeg(mkjpeg::photo(s.width, s.height), {}));
    args.push_back(name);
  }
  const ToolRun run = run_tool(f, args);
  EXPECT_EQ(run.code, 0) << run.err;
  for (const auto& s : sizes) {
    const std::string name = "wide-" + std::to_string(s.width) + ".jpg";
    SCOPED_TRACE(name);
    const std::vector<std::string> line = line_of(run, name);
    ASSERT_EQ(line.size(), 11u) << run.out;
    EXPECT_EQ(line[1], std::to_string(s.width));
    EXPECT_EQ(line[2], std::to_string(s.height));
    EXPECT_EQ(line[3], "0");
    EXPECT_NE(line[5], "-");
    EXPECT_EQ(line[10], "identical");
    int width = 0, height = 0;
    ASSERT_TRUE(png_size(f.get("saved/" + name + ".png"), &width, &height));
    EXPECT_EQ(width, s.width);
    EXPECT_EQ(height, s.height);
  }
}

// A write to stdout that fails is the run's failure, with the system's reason.
TEST(Inputs, AFullStandardOutputExitsTwo) {
  RunFolder f;
  f.put("card.jpg", mkjpeg::fixture("red-320x200-rgb"));
  Via full;
  full.stdout_path = "/dev/full";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--no-window", "card.jpg"},
                                               std::vector<std::string>{"--help"}, std::vector<std::string>{"--version"}}) {
    const ToolRun run = run_tool(f, args, {}, full);
    EXPECT_EQ(run.code, 2) << args[0];
    EXPECT_NE(run.err.find(std::string("jpgtest: standard output: ") + strerror(ENOSPC) + "\n"), std::string::npos)
        << args[0] << ": " << run.err;
  }
}

// Every load failure keeps "JPEG library not found: PATH" and says why, telling a file that is
// no library, one for another architecture and a missing dependency apart.
TEST(Inputs, LibraryLoadFailuresSayWhy) {
  RunFolder f;
  f.put("card.jpg", mkjpeg::fixture("red-320x200-rgb"));
  f.put("text-" + build().library, Bytes(200, 'x'));
  Bytes other = f.get(build().library);
  if (under_wine()) {  // the PE header's machine: x86-64
    const size_t pe = size_t(other[0x3C]) | size_t(other[0x3D]) << 8;
    other[pe + 4] = 0x64;
    other[pe + 5] = 0x86;
  } else {  // the ELF class: 32-bit
    other[4] = 1;
  }
  f.put("other-" + build().library, other);
  const std::string needs = testlib("needsgone");
  const struct {
    std::string lib, reason;
  } cases[] = {
      {"text-" + build().library, under_wine() ? "not a library (no Windows executable header)" : "not a library (no ELF header)"},
      {"other-" + build().library,
       under_wine() ? "built for x86-64 (machine 0x8664), not for this 32-bit x86 program"
                    : "built for another architecture (32-bit, ELF machine 62; this program is 64-bit, machine 62)"},
      {needs, under_wine() ? "a library it imports is missing: JdecGone.dll"
                           : "a library it needs: libjdec_gone.so: cannot open shared object file: No such file or directory"},
  };
  for (const auto& c : cases) {
    const ToolRun run = run_tool(f, {"--no-window", "--lib", c.lib, "card.jpg"});
    EXPECT_EQ(run.code, 2) << c.lib;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "JPEG library not found: " + c.lib + ": " + c.reason + "\n");
  }
}

TEST(Inputs, NoDisplayExitsTwoWithItsReason) {
  if (under_wine()) GTEST_SKIP() << "Wine makes the X connection itself";
  RunFolder f;
  f.put("card.jpg", mkjpeg::fixture("red-320x200-rgb"));
  const ToolRun run = run_tool(f, {"card.jpg"});  // run_tool leaves DISPLAY out
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, "screen: cannot open the window: no X display (cannot connect to DISPLAY, which is not set)\n");
}

// A folder without a JPEG file tested nothing: it is named, and the run fails with 2.
TEST(Inputs, FoldersWithoutJpegFilesExitTwo) {
  RunFolder f;
  fs::create_directory(f.dir / "empty");
  f.put("notes/readme.txt", Bytes{'x'});
  f.put("card.jpg", mkjpeg::fixture("red-320x200-rgb"));
  const ToolRun run = run_tool(f, {"--no-window", "empty", "card.jpg", "notes"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.lines().size(), 2u) << run.out;
  EXPECT_EQ(line_of(run, "card.jpg").at(3), "0");
  EXPECT_EQ(run.err.rfind("jpgtest: empty: no JPEG files\njpgtest: notes: no JPEG files\n", 0), 0u) << run.err;
  const ToolRun alone = run_tool(f, {"--no-window", "empty"});
  EXPECT_EQ(alone.code, 2);
  EXPECT_EQ(alone.lines().size(), 1u) << alone.out;
}

// A few kilobytes of a large picture ask for more work than their size allows: the library
// refuses them (-17) where libjpeg-turbo decodes what there is, and the check says so.
TEST(Inputs, TruncatedLargePictureIsReferenceOnly) {
  RunFolder f;
  Bytes jpg = mkjpeg::encode_jpeg(mkjpeg::photo(1920, 1080), {});
  jpg.resize(5600);
  f.put("cut.jpg", jpg);
  const ToolRun run = run_tool(f, {"--no-window", "--check", "cut.jpg"});
  EXPECT_EQ(run.code, 1) << run.err;
  const std::vector<std::string> line = line_of(run, "cut.jpg");
  ASSERT_EQ(line.size(), 11u) << run.out;
  EXPECT_EQ(line[3], "-17");
  EXPECT_EQ(line[7], "-") << "no MP/s for a failed decode";
  EXPECT_EQ(line[10], "reference-only");
}

}  // namespace
