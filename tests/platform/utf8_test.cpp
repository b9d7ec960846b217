#include "utf8.h"

#include <gtest/gtest.h>

namespace {
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8Repaired, KeepsValidAndReplacesEachMaximalInvalidPart) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"photo.jpg", "photo.jpg"},
      {"f\xC3\xBCr \xE2\x82\xAC \xF0\x9F\x98\x80", "f\xC3\xBCr \xE2\x82\xAC \xF0\x9F\x98\x80"},  // 2, 3, 4 bytes
      {"a\xFF" "b", "a" + R + "b"},                       // never a lead byte
      {"\xC3", R},                                        // cut at the end
      {"\xE2\x82" "x", R + "x"},                          // cut before another character: one U+FFFD
      {"\x80\x80", R + R},                                // lone continuation bytes, one each
      {"\xC0\xAF", R + R},                                // overlong '/'
      {"\xE0\x80\xAF", R + R + R},                        // overlong, three bytes
      {"\xED\xA0\x80", R + R + R},                        // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},                // above U+10FFFF
      {"\xF0\x9F\x98", R},                                // a four-byte sequence cut short
      {"name\xE9.jpg", "name" + R + ".jpg"},              // Latin-1 in a file name
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_repaired(c.in), c.out) << c.in;
}
}  // namespace
