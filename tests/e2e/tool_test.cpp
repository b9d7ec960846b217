// jpgtest with arguments, without a window: whole --no-window lines, exit codes, named files
// and folders, --lib, --check against stand-in libraries, the usage errors, --help and
// --version. Each run is in a fresh folder with the program and its library beside it.
#include <poll.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_build.h"
#include "harness.h"
#include "mkjpeg.h"
#include "run_folder.h"
#include "tool_run.h"

namespace {

TEST(Tool, GoodPicturesDecodeIdenticalToLibjpegTurbo) {
  RunFolder f;
  const mkjpeg::Picture card = mkjpeg::test_card(200, 120);
  mkjpeg::EncodeOptions progressive, grey, arithmetic;
  progressive.progressive = true;
  grey.color = mkjpeg::FileColor::Gray;
  arithmetic.arithmetic = true;
  arithmetic.sampling = mkjpeg::sampling_422();
  f.put("a-card.jpg", mkjpeg::fixture("card-640x480"));
  f.put("b-progressive.JPG", mkjpeg::encode_jpeg(card, progressive));
  f.put("c-grey.jpeg", mkjpeg::encode_jpeg(mkjpeg::to_gray(card), grey));
  f.put("d-arithmetic.Jpeg", mkjpeg::encode_jpeg(card, arithmetic));
  f.put("e-cmyk.jpg", mkjpeg::fixture("cmyk-96x64"));
  f.put("f-rgb.jpg", mkjpeg::fixture("red-320x200-rgb"));
  f.put("g-large.jpg", mkjpeg::encode_jpeg(mkjpeg::photo(1200, 900), {}));
  f.put("not-a-picture.png", mkjpeg::fixture("card-640x480"));
  f.put("notes.txt", Bytes{'h', 'i'});
  fs::create_directory(f.dir / "sub");
  f.put("sub/inner.jpg", mkjpeg::fixture("card-640x480"));
  const ToolRun run = run_tool(f, {"--no-window", "--check", "."});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, summary(7, 7, 0, 0, 0, 0));
  const std::vector<std::string> want = {
      kHeader,
      line("./a-card.jpg", 640, 480, 0, 0, kSuccess, "identical"),
      line("./b-progressive.JPG", 200, 120, 0, 0, kSuccess, "identical"),
      line("./c-grey.jpeg", 200, 120, 0, 0, kSuccess, "identical"),
      line("./d-arithmetic.Jpeg", 200, 120, 0, 0, kSuccess, "identical"),
      line("./e-cmyk.jpg", 96, 64, 0, 0, kSuccess, "identical"),
      line("./f-rgb.jpg", 320, 200, 0, 0, kSuccess, "identical"),
      line("./g-large.jpg", 1200, 900, 0, 0, kSuccess, "identical"),
  };
  EXPECT_EQ(masked_lines(run, false), want);
}

// Damaged and foreign files: the library's status, warnings and sentence; the check still
// compares what was decoded, and says when libjpeg-turbo could not decode the file either.
TEST(Tool, DamagedFilesGiveTheirStatusesAndWarnings) {
  RunFolder f;
  f.put("truncated.jpg", mkjpeg::fixture("truncated-half"));
  f.put("corrupt.jpg", mkjpeg::fixture("corrupt-scan"));
  f.put("text.jpg", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G'});
  f.put("empty.jpg", Bytes{});
  const Bytes card = mkjpeg::fixture("card-640x480");
  f.put("header-only.jpg", Bytes(card.begin(), card.begin() + long(mkjpeg::scan_offsets(card)[0])));
  const ToolRun run = run_tool(f, {"--no-window", "--check", "truncated.jpg", "corrupt.jpg", "text.jpg",
                               "empty.jpg", "header-only.jpg"});
  EXPECT_EQ(run.code, 1) << run.err;
  const std::vector<std::string> want = {
      kHeader,
      line("truncated.jpg", 320, 200, 1, 2,
           "The picture was decoded, but the data ended early; the missing part is grey or has less detail.", "identical"),
      line("corrupt.jpg", 320, 200, 2, 1, "The picture was decoded, but corrupt data in it was skipped.",
           "identical"),
      line("text.jpg", 0, 0, -5, 0, "The data is not a JPEG file.", "reference-failed"),
      line("empty.jpg", 0, 0, -4, 0,
           "There is no JPEG data: JPGBytes is null or JPGSizeBytes is not positive.", "reference-failed"),
      line("header-only.jpg", 0, 0, -6, 1, "The JPEG data ends before the picture's first scan.",
           "reference-failed"),
  };
  EXPECT_EQ(masked_lines(run, false), want);
}

// A file that cannot be read is reported, never created, and the run goes on with the next.
TEST(Tool, UnreadableFilesAreReportedAndTheRunGoesOn) {
  RunFolder f;
  f.put("good.jpg", mkjpeg::fixture("red-320x200-rgb"));
  fs::create_directory(f.dir / "pictures");
  fs::create_directory(f.dir / "pictures" / "folder.jpg");
  write_bytes(f.dir / "pictures" / "last.jpg", mkjpeg::fixture("red-320x200-rgb"));
  {  // 2^31 bytes, sparse: one more than a 32-bit size holds
    std::ofstream big(f.dir / "big.jpg", std::ios::binary);
    big.seekp((std::streamoff(1) << 31) - 1);
    big.put('\xd9');
  }
  const ToolRun run = run_tool(f, {"--no-window", "missing.jpg", "good.jpg", "big.jpg", "pictures"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(masked_lines(run, false),
            (std::vector<std::string>{kHeader, unread_line("missing.jpg", missing_reason()),
                                      line("good.jpg", 320, 200, 0, 0, kSuccess, "-"),
                                      unread_line("big.jpg", "file too large"),
                                      unread_line("pictures/folder.jpg", folder_reason()),
                                      line("pictures/last.jpg", 320, 200, 0, 0, kSuccess, "-")}));
  EXPECT_EQ(run.err, "jpgtest: missing.jpg: " + missing_reason() + "\njpgtest: big.jpg: file too large\n" +
                         "jpgtest: pictures/folder.jpg: " + folder_reason() + "\n" + summary(5, 2, 0, 0, 3, 0));
  EXPECT_FALSE(fs::exists(f.dir / "missing.jpg"));
}

TEST(Tool, ExitStatusIsTheHighestThatApplies) {
  RunFolder f;
  f.put("good.jpg", mkjpeg::fixture("red-320x200-rgb"));
  f.put("damaged.jpg", mkjpeg::fixture("truncated-half"));
  f.put("text.jpg", Bytes{'x'});
  fs::create_directory(f.dir / "empty folder");
  const std::string altered = testlib("altered");
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{"good.jpg"}, 0},
      {{"--check", "good.jpg", "good.jpg"}, 0},
      {{"empty folder"}, 2},
      {{"good.jpg", "damaged.jpg"}, 1},
      {{"text.jpg", "good.jpg"}, 1},
      {{"--lib", altered, "good.jpg"}, 0},
      {{"--lib", altered, "--check", "good.jpg"}, 1},
      {{"damaged.jpg", "missing.jpg", "good.jpg"}, 2},
      {{"--lib", "missing/" + build().library, "good.jpg"}, 2},
      {{"--lib", testlib("nojdread"), "missing.jpg", "good.jpg"}, 7},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--no-window"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolRun run = run_tool(f, args);
    std::string named;
    for (const std::string& a : c.args) named += a + " ";
    EXPECT_EQ(run.code, c.code) << named << "\n" << run.out << run.err;
  }
}

// Each picture's image is given back once its line is out: a folder of pictures far larger
// together than the address space decodes whole, as long as one of them fits. On Linux the
// address space is limited to three images' worth; the 32-bit Windows program's own (4 GB at
// most) cannot hold 36.
TEST(Tool, EachPictureGivesItsImageBack) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit can hold it";
#endif
#endif
  constexpr int kWidth = 8000, kHeight = 4000;  // a 128 MB image each
  constexpr rlim_t kImageBytes = rlim_t{kWidth} * kHeight * 4;
  const int pictures = under_wine() ? 36 : 8;
  RunFolder f;
  const Bytes jpg = mkjpeg::encode_jpeg(mkjpeg::solid(kWidth, kHeight, 40, 160, 90), {});
  std::vector<std::string> want = {kHeader};
  for (int i = 0; i < pictures; i++) {
    const std::string name = "big-" + std::to_string(100 + i) + ".jpg";  // listed in this order
    f.put(name, jpg);
    want.push_back(line("./" + name, kWidth, kHeight, 0, 0, kSuccess, "-"));
  }
  Via limited;
  if (!under_wine()) limited.address_space = 3 * kImageBytes + (rlim_t{256} << 20);
  const ToolRun run = run_tool(f, {"--no-window", "."}, {}, limited);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, summary(pictures, pictures, 0, 0, 0, 0));
  EXPECT_EQ(masked_lines(run, false), want);
}

// --check fails where it must: three known pixels changed, or another size reported.
TEST(Tool, CheckFindsTheDifferencesOfAStandInLibrary) {
  RunFolder f;
  f.put("card.jpg", mkjpeg::fixture("card-640x480"));
  f.put("side-64.jpg", mkjpeg::encode_jpeg(mkjpeg::solid(64, 64, 0, 0, 255), {}));
  const ToolRun altered = run_tool(f, {"--no-window", "--check", "--lib=" + testlib("altered"), "card.jpg"});
  EXPECT_EQ(altered.code, 1) << altered.err;
  EXPECT_EQ(masked_lines(altered, false),
            (std::vector<std::string>{kHeader, line("card.jpg", 640, 480, 0, 0, "test library status", "differs:3:32")}));
  // Every picture 64 x 64 and opaque green.
  const ToolRun sized = run_tool(f, {"--no-window", "--check", "--lib", testlib("slowread"), "card.jpg", "side-64.jpg"},
                                 {"JDEC_SLOWREAD_MS=0"});
  EXPECT_EQ(sized.code, 1) << sized.err;
  // Blue against green: every pixel differs, by 255 at most.
  EXPECT_EQ(masked_lines(sized, false),
            (std::vector<std::string>{kHeader, line("card.jpg", 64, 64, 0, 0, "test library status", "differs:size"),
                                      line("side-64.jpg", 64, 64, 0, 0, "test library status", "differs:4096:255")}));
}

// --lib loads exactly the file named: a bare name from the current folder, never one the
// system's search would find, and a missing path names itself.
TEST(Tool, LibIsTheFileNamedNeverSearchedFor) {
  RunFolder f;
  f.put("card.jpg", mkjpeg::fixture("card-640x480"));
  fs::copy_file(testlib("altered"), f.dir / ("altered-" + build().library));
  const ToolRun bare = run_tool(f, {"--no-window", "--lib", "altered-" + build().library, "--check", "card.jpg"});
  EXPECT_EQ(masked_lines(bare, false),
            (std::vector<std::string>{kHeader, line("card.jpg", 640, 480, 0, 0, "test library status", "differs:3:32")}))
      << bare.err;
  // The real library sits beside the program, where the search by name looks first.
  fs::copy_file(f.dir / build().library, f.dir / "beside.so");
  fs::remove(f.dir / build().library);
  for (const std::string& missing : {build().library, std::string("nothere/") + build().library,
                                     std::string(under_wine() ? "kernel32.dll" : "libc.so.6")}) {
    const ToolRun run = run_tool(f, {"--no-window", "--lib", missing, "card.jpg"});
    EXPECT_EQ(run.code, 2) << missing;
    EXPECT_EQ(run.out, "") << missing;
    EXPECT_EQ(run.err.rfind("JPEG library not found: " + missing + ": ", 0), 0u) << run.err;
    if (!under_wine()) {
      EXPECT_EQ(run.err, "JPEG library not found: " + missing + ": " + strerror(ENOENT) + "\n");
    }
  }
  const ToolRun by_name = run_tool(f, {"--no-window", "card.jpg"});
  EXPECT_EQ(by_name.code, 2);
  EXPECT_EQ(by_name.err.rfind("JPEG library not found: " + build().library + ": ", 0), 0u) << by_name.err;
}

// A library without every entry point is named with what it lacks, before any picture: with a
// picture and with --version alike.
TEST(Tool, MissingEntryPointsAreNamedAndEndWithSeven) {
  RunFolder f;
  f.put("card.jpg", mkjpeg::fixture("card-640x480"));
  const ToolRun run = run_tool(f, {"--no-window", "--lib", testlib("nojdread"), "card.jpg"});
  EXPECT_EQ(run.code, 7);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "jpgtest: " + testlib("nojdread") + ": no jdRead\n");
  const ToolRun version = run_tool(f, {"--version", "--lib", testlib("nojdread")});
  EXPECT_EQ(version.code, 7);
  EXPECT_EQ(version.out, "jpgtest " PROJECT_VERSION "\n");
  EXPECT_EQ(version.err, "jpgtest: " + testlib("nojdread") + ": no jdRead\n");
  if (under_wine()) return;
  // A library that is none of ours: every entry point missing.
  const std::string libc = "/lib/x86_64-linux-gnu/libc.so.6";
  if (!fs::exists(libc)) GTEST_SKIP() << libc;
  const ToolRun foreign = run_tool(f, {"--no-window", "--lib", libc, "card.jpg"});
  EXPECT_EQ(foreign.code, 7);
  EXPECT_EQ(foreign.err, "jpgtest: " + libc + ": no jdInit, jdFree, jdRead, jdWrite, jdGetLibVersion, jdErrorStr\n");
}

TEST(Tool, RepeatGivesTheLaterCallsFigures) {
  RunFolder f;
  f.put("card.jpg", mkjpeg::fixture("card-640x480"));
  f.put("damaged.jpg", mkjpeg::fixture("truncated-half"));
  const ToolRun run = run_tool(f, {"--no-window", "--repeat", "5", "--check", "card.jpg", "damaged.jpg"});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(masked_lines(run, true),
            (std::vector<std::string>{
                kHeader, line("card.jpg", 640, 480, 0, 0, kSuccess, "identical", true),
                line("damaged.jpg", 320, 200, 1, 2,
                     "The picture was decoded, but the data ended early; the missing part is grey or has less detail.",
                     "identical", true)}));
  // The figures agree with each other: minimum <= median, MP/s from the median.
  const std::vector<std::string> lines = run.lines();
  ASSERT_EQ(lines.size(), 3u);
  double first = 0, median = 0, minimum = 0, mpix = 0;
  ASSERT_EQ(sscanf(lines[1].c_str(), "card.jpg\t640\t480\t0\t%lf\t%lf\t%lf\t%lf", &first, &median, &minimum, &mpix), 4);
  EXPECT_LE(minimum, median);
  EXPECT_GT(minimum, 0);
  EXPECT_NEAR(mpix, 0.3072 / median, 0.3072 / median * 0.01 + 0.05);
}

TEST(Tool, FileNamesOutsideAsciiOpen) {
  RunFolder f;
  const std::string name = "Gr\xc3\xbc\xc3\x9f" "e \xe2\x98\x83.jpg";      // "Grüße ☃.jpg"
  const std::string folder = "Bilder \xe2\x80\x93 \xc3\xb1";            // "Bilder – ñ"
  f.put(name, mkjpeg::fixture("red-320x200-rgb"));
  fs::create_directory(f.dir / folder);
  write_bytes(f.dir / folder / ("\xc3\xa9t\xc3\xa9.JPEG"), mkjpeg::fixture("cmyk-96x64"));  // "été.JPEG"
  const ToolRun run = run_tool(f, {"--no-window", "--check", name, folder});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(masked_lines(run, false),
            (std::vector<std::string>{kHeader, line(name, 320, 200, 0, 0, kSuccess, "identical"),
                                      line(folder + "/\xc3\xa9t\xc3\xa9.JPEG", 96, 64, 0, 0, kSuccess, "identical")}));
}

// Names outside the ANSI code page of a Western Windows (Greek, CJK, a character beyond the
// BMP) open through the W API: a picture, a folder and its file, and --lib's library file in
// such a folder, named relative to the current one.
TEST(Tool, NamesOutsideTheAnsiCodePageOpen) {
  RunFolder f;
  const std::string picture = "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac.jpg";  // "Ελληνικά.jpg"
  const std::string folder = "\xe5\x86\x99\xe7\x9c\x9f \xe3\x83\x95\xe3\x82\xa9\xe3\x83\xab\xe3\x83\x80";  // "写真 フォルダ"
  const std::string inner = "\xf0\x9f\x98\x80.jpeg";  // "😀.jpeg"
  const std::string library = "\xce\xb2\xce\xb9\xce\xb2\xce\xbb\xce\xaf\xce\xb1/\xe8\xa7\xa3\xe7\xa0\x81-" + build().library;  // "βιβλία/解码-"
  f.put(picture, mkjpeg::fixture("card-640x480"));
  fs::create_directory(f.dir / folder);
  write_bytes(f.dir / folder / inner, mkjpeg::fixture("card-640x480"));
  fs::create_directory(f.dir / library.substr(0, library.find('/')));
  fs::copy_file(testlib("altered"), f.dir / library);
  const ToolRun run = run_tool(f, {"--no-window", "--check", "--lib", library, picture, folder});
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.err, summary(2, 2, 0, 0, 0, 2));
  EXPECT_EQ(masked_lines(run, false),
            (std::vector<std::string>{kHeader, line(picture, 640, 480, 0, 0, "test library status", "differs:3:32"),
                                      line(folder + "/" + inner, 640, 480, 0, 0, "test library status", "differs:3:32")}));
}

// Every program of the build writes its lines and messages to a pipe as to a file: on Windows the
// GUI jpgtest.exe (through the C runtime's standard handles) and the console jpgtest-cli.exe.
TEST(Tool, OutputReachesAPipeFromEveryProgram) {
  RunFolder f;
  f.put("card.jpg", mkjpeg::fixture("card-640x480"));
  std::vector<std::string> programs = {build().program};
  if (!build().console_program.empty()) programs.push_back(build().console_program);
  for (const std::string& program : programs) {
    for (const bool pipe : {true, false}) {
      const std::string named = program + (pipe ? " to a pipe" : " to a file");
      const ToolRun run = run_tool(f, {"--no-window", "--check", "card.jpg", "missing.jpg"}, {}, {program, pipe});
      EXPECT_EQ(run.code, 2) << named;
      EXPECT_EQ(masked_lines(run, false),
                (std::vector<std::string>{kHeader, line("card.jpg", 640, 480, 0, 0, kSuccess, "identical"),
                                          unread_line("missing.jpg", missing_reason())}))
          << named;
      EXPECT_EQ(run.err, "jpgtest: missing.jpg: " + missing_reason() + "\n" + summary(2, 1, 0, 0, 1, 0)) << named;
      const ToolRun version = run_tool(f, {"--version"}, {}, {program, pipe});
      EXPECT_EQ(version.code, 0) << named;
      EXPECT_EQ(version.out.rfind("jpgtest " PROJECT_VERSION "\n" + build().library + ": libjdec10 ", 0), 0u)
          << named << ": " << version.out;
    }
  }
}

// A display of its own that passes every connection through to a live server and counts them.
struct CountingDisplay {
  explicit CountingDisplay(const harness::XServer& x)
      : real_path("/tmp/.X11-unix/X" + x.display.substr(1)) {
    listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (number = 400; number < 600; number++) {
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      sockaddr_un addr = address(path, true);
      const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (bind(listener, reinterpret_cast<sockaddr*>(&addr), length) == 0) break;
    }
    if (number == 600 || listen(listener, 16) != 0) throw harness::Error("no free display number");
    display = ":" + std::to_string(number);
    thread = std::thread([this] { serve(); });
  }
  ~CountingDisplay() {
    stop = true;
    thread.join();
    close(listener);
  }
  // Xlib tries the abstract socket first for ":n".
  static sockaddr_un address(const std::string& path, bool abstract) {
    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path + (abstract ? 1 : 0), path.data(), path.size());
    return addr;
  }
  void serve() {
    std::vector<pollfd> fds;  // [0] the listener, then pairs: client, server
    fds.push_back({listener, POLLIN, 0});
    char buffer[65536];
    while (!stop) {
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr = address(real_path, false);
        if (client >= 0 && connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
          connections++;
          fds.push_back({client, POLLIN, 0});
          fds.push_back({server, POLLIN, 0});
        }
      }
      for (size_t i = 1; i < fds.size(); i++) {
        if (fds[i].revents == 0 || fds[i].fd < 0) continue;
        const size_t peer = i % 2 == 1 ? i + 1 : i - 1;
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n <= 0 || write(fds[peer].fd, buffer, size_t(n)) != n) {
          close(fds[i].fd);
          close(fds[peer].fd);
          fds[i].fd = fds[peer].fd = -1;
        }
      }
    }
    for (size_t i = 1; i < fds.size(); i++)
      if (fds[i].fd >= 0) close(fds[i].fd);
  }
  std::string real_path, display;
  int listener = -1, number = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> connections{0};
  std::thread thread;
};

// Without a window the program never connects to a display: it runs with none at all (every
// run above), and a live server that DISPLAY names sees no client of it.
TEST(Tool, NoWindowNeverConnectsToTheDisplay) {
  if (under_wine()) GTEST_SKIP() << "Wine makes the X connection itself";
  RunFolder f;
  f.put("card.jpg", mkjpeg::fixture("card-640x480"));
  harness::XServer x;
  CountingDisplay counting(x);
  const ToolRun run = run_tool(f, {"--no-window", "--check", "--repeat", "3", "card.jpg"}, {"DISPLAY=" + counting.display});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(masked_lines(run, true),
            (std::vector<std::string>{kHeader, line("card.jpg", 640, 480, 0, 0, kSuccess, "identical", true)}));
  EXPECT_EQ(counting.connections.load(), 0);
  // The count works: the window mode connects through it (and stops at the missing jdRead).
  const ToolRun window = run_tool(f, {"--lib", testlib("nojdread"), "card.jpg"}, {"DISPLAY=" + counting.display});
  EXPECT_EQ(window.code, 7) << window.err;
  EXPECT_GE(counting.connections.load(), 1);
}

TEST(Tool, UsageErrorsNameTheProblemAndEndWithTwo) {
  RunFolder f;
  f.put("card.jpg", mkjpeg::fixture("red-320x200-rgb"));
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--bogus", "card.jpg"}, "jpgtest: The following argument was not expected: --bogus"},
      {{"--repeat", "0", "card.jpg"}, "jpgtest: --repeat: '0' is not 1 or more (at most 2^30)"},
      {{"--repeat=x", "card.jpg"}, "jpgtest: --repeat: 'x' is not a number"},
      {{"--repeat", "2.5", "card.jpg"}, "jpgtest: --repeat: '2.5' is not a number"},
      {{"card.jpg", "--repeat"}, "jpgtest: option '--repeat' needs a value"},
      {{"card.jpg", "--lib"}, "jpgtest: option '--lib' needs a value"},
      {{"--no-window"}, "jpgtest: no PICTURE given"},
      {{"--check", "--repeat", "3"}, "jpgtest: no PICTURE given"},
  };
  for (const auto& c : cases) {
    const ToolRun run = run_tool(f, c.args);
    EXPECT_EQ(run.code, 2) << c.message;
    EXPECT_EQ(run.out, "") << c.message;
    EXPECT_EQ(run.err, c.message + "\n" + kTryHelp + "\n");
  }
}

// "--opt=value" and "--opt value" both work, and "--" ends the options.
TEST(Tool, GnuConventions) {
  RunFolder f;
  f.put("--check", mkjpeg::fixture("red-320x200-rgb"));
  const ToolRun run = run_tool(f, {"--repeat=2", "--no-window", "--lib", build().library, "--", "--check"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(masked_lines(run, true),
            (std::vector<std::string>{kHeader, line("--check", 320, 200, 0, 0, kSuccess, "-", true)}));
}

TEST(Tool, HelpAndVersion) {
  RunFolder f;
  const ToolRun help = run_tool(f, {"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Usage: jpgtest [OPTIONS] PICTURE...\n", 0), 0u) << help.out;
  for (const char* option : {"--repeat N", "--warmup N", "--lib PATH", "--check", "--tolerance N", "--save DIR",
                             "--recursive", "--no-window", "--format tsv|csv|json", "--help", "--version"})
    EXPECT_NE(help.out.find("\n  " + std::string(option) + " "), std::string::npos) << option;

  const ToolRun version = run_tool(f, {"--version"});
  EXPECT_EQ(version.code, 0) << version.err;
  EXPECT_TRUE(std::regex_match(version.out, std::regex("jpgtest " PROJECT_VERSION "\n" + build().library +
                                                       R"(: libjdec10 )" PROJECT_VERSION R"( \(libjpeg-turbo \d+\.\d+\.\d+\)\n)")))
      << version.out;
  const ToolRun other = run_tool(f, {"--version", "--lib", testlib("altered")});
  EXPECT_EQ(other.out, "jpgtest " PROJECT_VERSION "\n" + testlib("altered") + ": libjdec10 test library (altered pixels)\n");
  const ToolRun missing = run_tool(f, {"--version", "--lib", "nothere.so"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err.rfind("JPEG library not found: nothere.so: ", 0), 0u) << missing.err;
}

}  // namespace
