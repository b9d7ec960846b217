#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fileio.h"

namespace {

class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/app_fileio_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    file_close(1);
    std::string command = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(command.c_str()), 0);
  }
  std::string path(const char* name) const { return dir + "/" + name; }
  void write(const char* name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
  }
  std::string contents(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir;
};

TEST_F(FileIo, ReadsTable) {
  struct Case {
    const char* what;
    int number;      // the number read from (file 1 holds "abcdef")
    int64_t first;   // a first read, -1 for none
    int64_t n;       // the read under test, into 8 bytes of 0xAA
    std::string expected;
  };
  const Case cases[] = {
      {"part of the file", 1, -1, 4, "abcd\xAA\xAA\xAA\xAA"},
      {"from the current position", 1, 2, 3, "cde\xAA\xAA\xAA\xAA\xAA"},
      {"past the end fills zeros", 1, -1, 8, std::string("abcdef\0\0", 8)},
      {"at the end only zeros", 1, 6, 3, std::string("\0\0\0\xAA\xAA\xAA\xAA\xAA", 8)},
      {"zero bytes", 1, -1, 0, "\xAA\xAA\xAA\xAA\xAA\xAA\xAA\xAA"},
      {"negative count", 1, -1, -3, "\xAA\xAA\xAA\xAA\xAA\xAA\xAA\xAA"},
      {"number not open", 2, -1, 4, "\xAA\xAA\xAA\xAA\xAA\xAA\xAA\xAA"},
      {"number out of range", 999, -1, 4, "\xAA\xAA\xAA\xAA\xAA\xAA\xAA\xAA"},
  };
  write("in.bin", "abcdef");
  for (const Case& c : cases) {
    ASSERT_TRUE(file_open(1, path("in.bin").c_str()));
    std::vector<char> skip(8);
    if (c.first >= 0) file_read(1, skip.data(), c.first);
    std::string buffer(8, '\xAA');
    file_read(c.number, buffer.data(), c.n);
    EXPECT_EQ(buffer, c.expected) << c.what;
    file_close(1);
  }
}

TEST_F(FileIo, OpenLengthClose) {
  write("in.bin", "abcdef");
  ASSERT_TRUE(file_open(1, path("in.bin").c_str()));
  EXPECT_EQ(file_length(1), 6);
  EXPECT_EQ(file_length(2), 0);
  file_close(1);
  EXPECT_EQ(file_length(1), 0);
  file_close(1);  // not open: nothing happens
  file_close(0);
  file_close(-1);
  file_read(1, nullptr, 4);
  EXPECT_EQ(contents("in.bin"), "abcdef");  // opened for writing, never written
}

TEST_F(FileIo, MissingFileIsCreatedEmpty) {
  ASSERT_TRUE(file_open(1, path("new.jpg").c_str()));
  EXPECT_EQ(file_length(1), 0);
  std::string buffer(4, '\xAA');
  file_read(1, buffer.data(), 4);
  EXPECT_EQ(buffer, std::string(4, '\0'));
  file_close(1);
  struct stat st;
  ASSERT_EQ(stat(path("new.jpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(FileIo, UnopenableNameFails) {
  EXPECT_FALSE(file_open(1, path("no-such-dir/x.jpg").c_str()));
  EXPECT_EQ(file_length(1), 0);
  EXPECT_FALSE(file_open(0, path("x.jpg").c_str()));
}

TEST_F(FileIo, ReadOnlyFileOpensForReading) {
  std::string name = path("ro.bin");
  std::string expected = "xyz";
  if (geteuid() == 0) {
    // Root may write any ordinary file, but not a read-only sysfs attribute.
    name = "/sys/devices/system/cpu/online";
    std::ifstream in(name, std::ios::binary);
    std::getline(in, expected, '\0');
    FILE* probe = fopen(name.c_str(), "r+");
    const bool writable = probe != nullptr;
    if (writable) fclose(probe);
    if (expected.empty() || writable) GTEST_SKIP() << "no file here that root cannot open for writing";
  } else {
    write("ro.bin", expected);
    ASSERT_EQ(chmod(name.c_str(), 0444), 0);
  }
  ASSERT_TRUE(file_open(1, name.c_str()));
  std::string buffer(expected.size(), '\0');
  file_read(1, buffer.data(), static_cast<int64_t>(buffer.size()));
  EXPECT_EQ(buffer, expected);
}

}  // namespace
