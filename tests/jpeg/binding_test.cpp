// loadjd and jpgloadm against the stand-in libraries, each in a jpeg_probe process whose
// LD_LIBRARY_PATH names the variant's folder (searched before the probe's own RUNPATH).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dynlib.h"
#include "helpers.h"
#include "mkjpeg.h"
#include "probe.h"

namespace {

struct ProbeRun {
  int exit_code = -1;
  std::string out, err;
  // The value of a key=value line of the probe's output, or "" when absent.
  std::string value(const std::string& key) const {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    return "";
  }
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Per process: ctest runs the cases side by side.
std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "jpeg_binding_" + std::to_string(getpid()) + "_" + name;
}

std::string write_temp(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = temp_path(name);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Runs a probe with LD_LIBRARY_PATH = library_dir (none when empty) and the given arguments.
ProbeRun run_probe(const std::string& probe, const std::string& library_dir, const std::string& args,
              const std::string& env = "") {
  const std::string out = temp_path("out"), err = temp_path("err");
  const std::string command = env + (library_dir.empty() ? "" : " LD_LIBRARY_PATH='" + library_dir + "'") + " '" +
                              probe + "' " + args + " >'" + out + "' 2>'" + err + "'";
  const int status = std::system(command.c_str());
  ProbeRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = slurp(out);
  run.err = slurp(err);
  return run;
}

std::string digest_of(const Reference& ref) {
  char hex[17];
  snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(pixel_digest(ref.pixels.data(), ref.pixels.size())));
  return hex;
}

}  // namespace

// Every entry point bound through "name@N", and the picture decoded through them.
TEST(Binding, DecoratedNamesAreBound) {
  const std::vector<uint8_t> card = mkjpeg::fixture("card-320x200");
  const ProbeRun run = run_probe(JPEG_PROBE, JDEC_TESTLIB_DECORATED, "'" + write_temp("card.jpg", card) + "'");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.value("bound"), "111111");
  EXPECT_EQ(run.value("version"), "libjdec10 test library (decorated names)");
  EXPECT_EQ(run.value("status"), "0");
  EXPECT_EQ(run.value("image"), "320x200");
  EXPECT_EQ(run.value("digest"), digest_of(reference_bgra(card)));
}

// Missing names stay null without complaint; the first read through the null jdRead stops the
// program with error 7, after jdInit ran.
TEST(Binding, MissingJdReadStopsAtTheFirstRead) {
  const ProbeRun bind_only = run_probe(JPEG_PROBE, JDEC_TESTLIB_NOJDREAD, "");
  EXPECT_EQ(bind_only.exit_code, 0);
  EXPECT_EQ(bind_only.value("bound"), "110111");

  const ProbeRun run = run_probe(JPEG_PROBE, JDEC_TESTLIB_NOJDREAD, "'" + write_temp("red.jpg", mkjpeg::fixture("red-320x200")) + "'");
  EXPECT_EQ(run.exit_code, 7);
  EXPECT_EQ(run.err, "nojdread: jdInit ran\n" + null_entry_report(jpgload_line("REQUIRE_ENTRY(jdRead)(&props, JD_BUFF_READPARAMS)")));
  EXPECT_EQ(run.value("status"), "");
}

TEST(Binding, FailingJdInitStatusComesBackWithoutJdFree) {
  const ProbeRun run = run_probe(JPEG_PROBE, JDEC_TESTLIB_INITFAILS, "'" + write_temp("red.jpg", mkjpeg::fixture("red-320x200")) + "'");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.value("status"), "-77");
  EXPECT_EQ(run.value("image"), "0x0");
  EXPECT_EQ(run.value("free_calls"), "0");
}

TEST(Binding, SlowReadLibraryFillsGreen) {
  const ProbeRun run = run_probe(JPEG_PROBE, JDEC_TESTLIB_SLOWREAD, "--empty", "JDEC_SLOWREAD_MS=1");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.value("status"), "0");
  EXPECT_EQ(run.value("image"), "64x64");
  EXPECT_EQ(run.value("first"), "0xFF00FF00");
}

// No libjdec10.so anywhere the loader looks: the key wait, then exit code 0; loadjd never returns.
TEST(Binding, MissingLibraryEndsWithCodeZero) {
  const ProbeRun run = run_probe(JPEG_PROBE_ALONE, "", "--press-key --empty");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.value("bound"), "");
  EXPECT_EQ(run.err, "");
}

// Lookup by the exact name first, then "name@0" .. "name@252"; a name with '@' only as it is.
TEST(Dynlib, FindsExactThenDecoratedNames) {
  void* decorated = dynlib_open(JDEC_TESTLIB_DECORATED "/libjdec10.so");
  ASSERT_NE(decorated, nullptr) << dynlib_error();
  const struct {
    const char* name;
    const char* found_as;  // null: not found
  } cases[] = {
      {"jdInit", "jdInit@4"},         {"jdRead", "jdRead@8"}, {"jdGetLibVersion", "jdGetLibVersion@0"},
      {"jdRead@8", "jdRead@8"},       {"jdRead@", nullptr},   {"jdRead@4", nullptr},
      {"jdMissing", nullptr},
  };
  for (const auto& c : cases) {
    void* expected = c.found_as != nullptr ? dynlib_symbol(decorated, c.found_as) : nullptr;
    if (c.found_as != nullptr) {
      ASSERT_NE(expected, nullptr) << c.found_as;
    }
    EXPECT_EQ(dynlib_find(decorated, c.name), expected) << c.name;
  }
  // Exact names win: the plain-named library is found without decoration.
  void* plain = dynlib_open(JDEC_TESTLIB_INITFAILS "/libjdec10.so");
  ASSERT_NE(plain, nullptr) << dynlib_error();
  EXPECT_EQ(dynlib_find(plain, "jdInit"), dynlib_symbol(plain, "jdInit"));
  EXPECT_NE(dynlib_find(plain, "jdInit"), nullptr);
}

TEST(Dynlib, KeepsTheLoaderMessage) {
  EXPECT_EQ(dynlib_open("libjdec10-no-such-library.so"), nullptr);
  EXPECT_NE(std::string(dynlib_error()).find("libjdec10-no-such-library.so"), std::string::npos) << dynlib_error();
}
