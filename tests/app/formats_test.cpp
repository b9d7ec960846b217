// The lines' forms: tsv, csv and json of the same records, a table of awkward names.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats.h"

namespace {

Record record_named(const std::string& name) {
  return {text_field("file", name), integer_field("width", 640), real_field("first_s", 0.00123456789, 6),
          none_field("median_s")};
}

TEST(Formats, NamesInEachForm) {
  const struct {
    std::string name, tsv, csv, json;
  } cases[] = {
      {"a.jpg", "a.jpg", "a.jpg", R"("a.jpg")"},
      {"tab\there", "tab here", "tab\there", R"("tab\there")"},
      {"line\nend\r", "line end ", "\"line\nend\r\"", R"("line\nend\r")"},
      {"comma,name", "comma,name", "\"comma,name\"", R"("comma,name")"},
      {"say \"hi\"", "say \"hi\"", "\"say \"\"hi\"\"\"", R"("say \"hi\"")"},
      {"back\\slash", "back\\slash", "back\\slash", R"("back\\slash")"},
      {"\x01" "ctl", "\x01" "ctl", "\x01" "ctl", R"("\u0001ctl")"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9", "\"\xc3\xa9t\xc3\xa9\""},
      // Not UTF-8: the bytes in tsv and csv, U+FFFD in json.
      {"bad\xff.jpg", "bad\xff.jpg", "bad\xff.jpg", "\"bad\xef\xbf\xbd.jpg\""},
  };
  for (const auto& c : cases) {
    const Record r = record_named(c.name);
    EXPECT_EQ(format_record(r, LineFormat::tsv), c.tsv + "\t640\t0.001235\t-") << c.name;
    EXPECT_EQ(format_record(r, LineFormat::csv), c.csv + ",640,0.001235,-") << c.name;
    EXPECT_EQ(format_record(r, LineFormat::json),
              R"({"file":)" + c.json + R"(,"width":640,"first_s":0.00123456789,"median_s":null})")
        << c.name;
  }
}

TEST(Formats, HeadersAndJsonOnlyFields) {
  const std::vector<std::string> keys = {"file", "width", "a,b"};
  EXPECT_EQ(format_header(keys, LineFormat::tsv), "file\twidth\ta,b");
  EXPECT_EQ(format_header(keys, LineFormat::csv), "file,width,\"a,b\"");
  EXPECT_EQ(format_header(keys, LineFormat::json), "");
  Field calls = integer_field("calls", 7);
  calls.json_only = true;
  const Record r = {text_field("file", "x"), calls, real_field("ratio", 1.0, 3)};
  EXPECT_EQ(format_record(r, LineFormat::tsv), "x\t1.000");
  EXPECT_EQ(format_record(r, LineFormat::csv), "x,1.000");
  EXPECT_EQ(format_record(r, LineFormat::json), R"({"file":"x","calls":7,"ratio":1.0})");
  EXPECT_EQ(format_record({integer_field("status", -17)}, LineFormat::json), R"({"status":-17})");
}

}  // namespace
