// The tool's pure pieces: the option table, the statistics, the line and row formats, the
// comparison with the reference, and the named-file reads.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check.h"
#include "dynlib.h"
#include "cp437.h"
#include "files.h"
#include "lines.h"
#include "options.h"
#include "progress.h"
#include "reference.h"
#include "screen.h"
#include "stats.h"
#include "window_rows.h"

namespace {

namespace fs = std::filesystem;

ParsedOptions parse(std::vector<const char*> args) {
  args.insert(args.begin(), "jpgtest");
  return parse_options(static_cast<int>(args.size()), args.data());
}

TEST(Options, ValuesInBothFormsAndPicturesInOrder) {
  const ParsedOptions a = parse({"--repeat=7", "--lib", "my lib.so", "one.jpg", "--check", "two", "--no-window"});
  ASSERT_EQ(a.action, OptionsAction::run) << a.text;
  EXPECT_EQ(a.options.repeat, 7);
  EXPECT_EQ(a.options.libs, (std::vector<std::string>{"my lib.so"}));
  EXPECT_TRUE(a.options.check);
  EXPECT_TRUE(a.options.no_window);
  EXPECT_EQ(a.options.pictures, (std::vector<std::string>{"one.jpg", "two"}));

  const ParsedOptions b = parse({"--repeat", "3", "--lib=x", "--", "--check", "-"});
  ASSERT_EQ(b.action, OptionsAction::run) << b.text;
  EXPECT_EQ(b.options.repeat, 3);
  EXPECT_EQ(b.options.libs, (std::vector<std::string>{"x"}));
  EXPECT_FALSE(b.options.check);
  EXPECT_FALSE(b.options.no_window);
  EXPECT_EQ(b.options.pictures, (std::vector<std::string>{"--check", "-"}));

  const ParsedOptions c = parse({"a.jpg"});
  EXPECT_EQ(c.options.repeat, 1);
  EXPECT_TRUE(c.options.libs.empty());
  EXPECT_EQ(c.options.warmup, 0);
  EXPECT_EQ(c.options.tolerance, 0);
  EXPECT_EQ(c.options.format, LineFormat::tsv);
  EXPECT_FALSE(c.options.recursive);
  EXPECT_EQ(c.options.save, "");

  // A repeated option: the last one counts, as in GNU tools; --lib adds a library each time.
  const ParsedOptions d = parse({"--repeat", "2", "--lib=a", "x", "--repeat=9", "--lib", "b", "--format=csv",
                                 "--format", "json", "--tolerance", "3", "--warmup=2", "--save", "out", "--recursive"});
  ASSERT_EQ(d.action, OptionsAction::run) << d.text;
  EXPECT_EQ(d.options.repeat, 9);
  EXPECT_EQ(d.options.libs, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(d.options.format, LineFormat::json);
  EXPECT_EQ(d.options.tolerance, 3);
  EXPECT_EQ(d.options.warmup, 2);
  EXPECT_EQ(d.options.save, "out");
  EXPECT_TRUE(d.options.recursive);
  EXPECT_EQ(parse({"--format", "csv", "a"}).options.format, LineFormat::csv);
}

TEST(Options, HelpVersionAndErrors) {
  EXPECT_EQ(parse({"--help"}).action, OptionsAction::help);
  EXPECT_EQ(parse({"a.jpg", "--help", "--bogus"}).action, OptionsAction::help);
  EXPECT_EQ(parse({"--version"}).action, OptionsAction::version);
  EXPECT_EQ(parse({"--version", "--lib", "x.so", "--lib", "y.so"}).options.libs,
            (std::vector<std::string>{"x.so", "y.so"}));
  for (std::vector<const char*> args : std::vector<std::vector<const char*>>{
           {"--repeat", "0", "a"}, {"--repeat", "-1", "a"}, {"--repeat", "1e3", "a"}, {"--repeat", "", "a"},
           {"--repeat", "99999999999999999999", "a"}, {"--check"}, {"-x", "a"}, {"--lib"},
           {"--warmup", "-1", "a"}, {"--tolerance", "256", "a"}, {"--tolerance", "x", "a"}, {"--format", "xml", "a"},
           {"--format", "TSV", "a"}, {"--save"}}) {
    const ParsedOptions p = parse(args);
    EXPECT_EQ(p.action, OptionsAction::usage_error) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(p.text.rfind("jpgtest: ", 0), 0u) << p.text;
    EXPECT_EQ(p.text.find('\n'), std::string::npos) << p.text;
  }
}

TEST(CallStats, MedianAndMinimumOfTheLaterCalls) {
  const struct {
    std::vector<double> seconds;
    int64_t pixels;
    bool has_later;
    double median, minimum, mpix;
  } cases[] = {
      {{0.5}, 1000000, false, 0, 0, 2.0},                       // one call: MP/s from the first
      {{9.0, 0.25}, 1000000, true, 0.25, 0.25, 4.0},            // the first call never counts
      {{9.0, 0.3, 0.1, 0.2}, 2000000, true, 0.2, 0.1, 10.0},    // odd: the middle one, unsorted
      {{0.0, 0.4, 0.1, 0.3, 0.2}, 3000000, true, 0.25, 0.1, 12.0},  // even: the mean of the middle two
      {{1.0, 0.0, 0.0}, 1000000, true, 0, 0, 0},                // no time: no MP/s
      {{0.1, 0.2}, 0, true, 0.2, 0.2, 0},                       // no picture size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds.size());
    const CallStats s = call_stats(c.seconds, c.pixels);
    EXPECT_EQ(s.first_s, c.seconds[0]);
    EXPECT_EQ(s.has_later, c.has_later);
    EXPECT_DOUBLE_EQ(s.median_s, c.median);
    EXPECT_DOUBLE_EQ(s.min_s, c.minimum);
    EXPECT_DOUBLE_EQ(s.mpix_s, c.mpix);
  }
}

TEST(CallStats, SpreadOfTheLaterCalls) {
  const CallStats s = call_stats({5.0, 0.4, 0.1, 0.3, 0.2, 0.5}, 0);
  EXPECT_DOUBLE_EQ(s.mean_s, 0.3);
  EXPECT_DOUBLE_EQ(s.max_s, 0.5);
  EXPECT_DOUBLE_EQ(s.p90_s, 0.46);  // 0.9 of the way from the lowest to the highest rank: 3.6
  ASSERT_TRUE(s.has_stdev);
  EXPECT_NEAR(s.stdev_s, std::sqrt(0.025), 1e-12);
  const CallStats one_later = call_stats({1.0, 0.25}, 0);
  EXPECT_DOUBLE_EQ(one_later.p90_s, 0.25);
  EXPECT_FALSE(one_later.has_stdev);
  EXPECT_FALSE(call_stats({1.0}, 0).has_later);
}

PictureResult decoded(int repeat_calls) {
  PictureResult p;
  p.path = "dir/a.jpg";
  p.read = true;
  p.width = 640;
  p.height = 480;
  p.status = 1;
  p.warnings = 3;
  p.calls = repeat_calls;
  std::vector<double> seconds = {0.0123456789};
  for (int i = 1; i < repeat_calls; i++) seconds.push_back(0.001 * i);
  p.stats = call_stats(seconds, int64_t(p.width) * p.height);
  return p;
}

TEST(Lines, FieldsOfEachKindOfPicture) {
  PictureResult unread;
  unread.path = "gone.jpg";
  unread.reason = "No such file or directory";
  PictureResult checked = decoded(4);
  checked.checked = true;
  checked.check = {CheckOutcome::differs, 12, 200};
  PictureResult tabbed = decoded(1);
  tabbed.path = "a\tb.jpg";
  checked.message = "Damaged.";
  tabbed.message = "Two\nlines";
  const struct {
    const PictureResult* picture;
    const char* line;
  } cases[] = {
      {&unread, "gone.jpg\t-\t-\tunread\t-\t-\t-\t-\t-\tNo such file or directory\t-"},
      {&checked, "dir/a.jpg\t640\t480\t1\t0.012346\t0.002000\t0.001000\t153.6\t3\tDamaged.\tdiffers:12:200"},
      {&tabbed, "a b.jpg\t640\t480\t1\t0.012346\t-\t-\t24.9\t3\tTwo lines\t-"},
  };
  for (const auto& c : cases) EXPECT_EQ(picture_line(*c.picture), c.line);
  EXPECT_EQ(std::string(kLinesHeader),
            "file\twidth\theight\tstatus\tfirst_s\tmedian_s\tmin_s\tmpix_s\twarnings\tmessage\tcheck");
}

TEST(Lines, CheckFieldAndRow) {
  const struct {
    CheckResult check;
    const char* field;
    const char* row;
  } cases[] = {
      {{CheckOutcome::identical, 0, 0}, "identical", "identical to libjpeg-turbo"},
      {{CheckOutcome::differs, 307200, 255}, "differs:307200:255", "307200 pixels differ from libjpeg-turbo, by at most 255"},
      {{CheckOutcome::differs_size, 0, 0}, "differs:size", "size differs from libjpeg-turbo's"},
      {{CheckOutcome::reference_failed, 0, 0}, "reference-failed", "libjpeg-turbo could not decode the file"},
  };
  for (const auto& c : cases) {
    PictureResult p = decoded(1);
    p.checked = true;
    p.check = c.check;
    EXPECT_EQ(check_field(p), c.field);
    EXPECT_EQ(report_check_row(c.check), c.row);
  }
  EXPECT_EQ(check_field(decoded(1)), "-");
}

// With several libraries: the lib column after file, the ratio and same columns at the end.
TEST(Lines, SeveralLibrariesColumns) {
  PictureResult first = decoded(1), second = decoded(1), failed = decoded(1);
  first.lib = "a/libjdec10.so";
  first.message = second.message = failed.message = "Ok.";
  second.lib = "b/libjdec10.so";
  second.lib_index = 1;
  second.ratio = {true, 0.87449, true, 0.8, 0.9};
  second.has_same = true;
  second.same = {CheckOutcome::differs, 3, 32};
  failed.lib = "c.so";
  failed.lib_index = 2;
  failed.status = -5;
  failed.ratio = {true, 2.0, false, 0, 0};
  const struct {
    const PictureResult* picture;
    const char* tail;
  } cases[] = {
      {&first, "\t1.000\t-\t-\t-"},
      {&second, "\t0.874\t0.800\t0.900\tdiffers:3:32"},
      {&failed, "\t2.000\t-\t-\t-"},
  };
  for (const auto& c : cases) {
    const std::string line = format_record(picture_record(*c.picture, true), LineFormat::tsv);
    EXPECT_EQ(line.substr(0, 10 + c.picture->lib.size()), "dir/a.jpg\t" + c.picture->lib) << line;
    EXPECT_EQ(line.substr(line.size() - strlen(c.tail)), c.tail) << line;
  }
  // mpix_s has no meaning for a failed decode.
  EXPECT_NE(format_record(picture_record(failed, false), LineFormat::tsv).find("\t-5\t0.012346\t-\t-\t-\t"),
            std::string::npos);
  const std::vector<std::string> keys = line_keys(true);
  const Record r = picture_record(second, true);
  std::vector<std::string> record_keys;
  for (const Field& f : r)
    if (!f.json_only) record_keys.push_back(f.key);
  EXPECT_EQ(record_keys, keys);
  EXPECT_EQ(format_header(line_keys(false), LineFormat::tsv), kLinesHeader);
  EXPECT_EQ(format_header(keys, LineFormat::tsv),
            "file\tlib\twidth\theight\tstatus\tfirst_s\tmedian_s\tmin_s\tmpix_s\twarnings\tmessage\tcheck\tratio\t"
            "ratio_low\tratio_high\tsame");
}

TEST(Lines, SummaryCountsEachPictureOnce) {
  PictureResult ok = decoded(1), warned = decoded(1), failed = decoded(1), unread, differs = decoded(1);
  ok.status = 0;
  failed.status = -9;
  differs.status = 0;
  differs.checked = true;
  differs.check = {CheckOutcome::differs, 1, 3};
  PictureResult within = differs;
  within.check_passed = true;
  PictureResult other_lib = ok;
  other_lib.has_same = true;
  other_lib.same = {CheckOutcome::differs_size, 0, 0};
  RunCounts counts;
  for (const std::vector<PictureResult>& picture : std::vector<std::vector<PictureResult>>{
           {ok}, {warned}, {failed}, {unread}, {differs}, {within}, {ok, other_lib}, {warned, failed}})
    count_picture(picture, &counts);
  EXPECT_EQ(summary_line(counts), "8 pictures: 4 decoded, 1 with warnings, 2 failed, 1 unread, 2 differ");
  RunCounts one;
  count_picture({ok}, &one);
  EXPECT_EQ(summary_line(one), "1 picture: 1 decoded, 0 with warnings, 0 failed, 0 unread, 0 differ");
}

TEST(Progress, TextFitsItsColumns) {
  EXPECT_EQ(progress_text(3, 40, "dir/a.jpg", 7, 100, 79), "picture 3 of 40: dir/a.jpg, call 7 of 100");
  const std::string cut = progress_text(1, 2, std::string(100, 'x'), 1, 1, 79);
  EXPECT_EQ(cut.size(), 79u);
  EXPECT_EQ(cut, "picture 1 of 2: " + std::string(79 - 16 - 13, 'x') + ", call 1 of 1");
  // Cut before a character, never inside one: "é" is two bytes, and 29 columns are taken.
  std::string accents;
  for (int i = 0; i < 40; i++) accents += "\xc3\xa9";
  EXPECT_EQ(progress_text(1, 2, accents, 1, 1, 32), "picture 1 of 2: \xc3\xa9, call 1 of 1");
  EXPECT_EQ(progress_text(1, 2, accents, 1, 1, 30), "picture 1 of 2: , call 1 of 1");
}

TEST(WindowRows, LibraryRows) {
  PictureResult first = decoded(1), second = decoded(4), unread;
  first.status = 0;
  second.status = 0;
  second.lib = "b/x.so";
  second.lib_index = 1;
  second.ratio = {true, 1.25, true, 1.1, 1.3};
  second.has_same = true;
  second.same = {CheckOutcome::identical, 0, 0};
  unread.lib = "c.so";
  unread.lib_index = 2;
  EXPECT_EQ(report_library_row(first), std::string("1. status 0, 0.012346 sec, ") + dynlib_decoder_name);
  EXPECT_EQ(report_library_row(second), "2. status 0, 0.002000 sec, ratio 1.250 (1.100-1.300), identical, b/x.so");
  EXPECT_EQ(report_library_row(unread), "3. not read, c.so");
  second.lib = std::string(100, 'p');
  EXPECT_EQ(report_library_row(second).size(), 80u);
}

TEST(WindowRows, NameRowInTheFontCutAt80Columns) {
  const struct {
    std::string name;
    int width, height;
    std::string row;
  } cases[] = {
      {"a.jpg", 640, 480, "a.jpg  640 x 480"},
      {"a.jpg", 0, 0, "a.jpg"},
      // Latin-1 letters the font has, as its bytes; the rest (Ã, €, a snowman) as "?".
      {"\xc3\xa9t\xc3\xa9 \xc3\x9c\xc3\x9f\xc3\xb1 \xc3\x83\xe2\x82\xac\xe2\x98\x83.jpg", 8, 8,
       "\x82t\x82 \x9a\xe1\xa4 ???.jpg  8 x 8"},
      // Not UTF-8: a lone continuation byte, a cut sequence, an overlong "/" and a control.
      {"\x80x\xe2\x98y\xc0\xafz\x01", 1, 2, "?x?y??z?  1 x 2"},
      {std::string(78, 'n'), 7000, 6000, std::string(78, 'n') + "  "},
      {std::string(90, 'n'), 1, 1, std::string(80, 'n')},
  };
  for (const auto& c : cases) EXPECT_EQ(report_name_row(c.name, c.width, c.height), c.row) << c.name;
}

TEST(WindowRows, RepeatAndProgressRows) {
  EXPECT_EQ(report_progress_row(17, 200), "Later calls: 17 of 200");
  EXPECT_EQ(report_repeat_row(0.0012344, 0.001, 248.85),
            "Later calls: median   0.001234 sec, minimum   0.001000 sec, 248.8 MP/s");
  EXPECT_LE(report_repeat_row(999.999999, 999.999999, 99999999.9).size(), 80u);
  EXPECT_EQ(report_unread_row("Permission denied"), "Not read: Permission denied");
}

// A reference of width x height BGRA pixels, all `value`.
Reference flat_reference(int width, int height, uint8_t value) {
  Reference ref;
  ref.ok = true;
  ref.width = width;
  ref.height = height;
  ref.channels = 4;
  ref.pixels.assign(size_t(width) * height * 4, value);
  return ref;
}

TEST(Check, WorstOfSeveralAndTolerance) {
  const CheckResult identical{CheckOutcome::identical, 0, 0}, small{CheckOutcome::differs, 100, 2},
      large{CheckOutcome::differs, 1, 40}, more{CheckOutcome::differs, 2, 40}, size{CheckOutcome::differs_size, 0, 0},
      failed{CheckOutcome::reference_failed, 0, 0};
  // Each case worse than every one before it.
  const std::vector<CheckResult> order = {failed, identical, small, large, more, size};
  for (size_t i = 0; i < order.size(); i++)
    for (size_t j = 0; j < order.size(); j++) EXPECT_EQ(worse_check(order[i], order[j]), i > j) << i << " " << j;
  EXPECT_TRUE(check_passes(identical, 0));
  EXPECT_FALSE(check_passes(small, 1));
  EXPECT_TRUE(check_passes(small, 2));
  EXPECT_FALSE(check_passes(size, 255));
  EXPECT_FALSE(check_passes(failed, 255));
}

TEST(Check, ComparesTwoImages) {
  uint8_t* a = image_create(5, 4, 0x11223344, 0, 0);
  uint8_t* b = image_create(5, 4, 0x11223344, 0, 0);
  uint8_t* c = image_create(4, 5, 0x11223344, 0, 0);
  ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
  EXPECT_EQ(compare_images(a, b).outcome, CheckOutcome::identical);
  b[image_header_bytes + 19 * 4] ^= 0x81;
  const CheckResult d = compare_images(a, b);
  EXPECT_EQ(d.outcome, CheckOutcome::differs);
  EXPECT_EQ(d.differing, 1);
  EXPECT_EQ(d.largest, (0x44 ^ 0x81) - 0x44);
  EXPECT_EQ(compare_images(a, c).outcome, CheckOutcome::differs_size);
  EXPECT_EQ(compare_images(a, nullptr).outcome, CheckOutcome::differs_size);
  EXPECT_EQ(compare_images(nullptr, a).outcome, CheckOutcome::differs_size);
  image_free(a);
  image_free(b);
  image_free(c);
}

TEST(Check, ComparesEveryPixelOfTheImage) {
  uint8_t* image = image_create(700, 500, 0x10101010, 0, 0);  // wider and taller than the window
  ASSERT_NE(image, nullptr);
  const Reference ref = flat_reference(700, 500, 0x10);
  EXPECT_EQ(compare_image(image, ref).outcome, CheckOutcome::identical);
  uint8_t* pixels = image + image_header_bytes;
  pixels[0] = 0x11;                                   // first pixel, blue +1
  pixels[(499 * 700 + 699) * 4 + 3] = 0x00;           // last pixel, alpha -16
  pixels[(300 * 700 + 650) * 4 + 2] = 0x0F;           // outside the window, red -1
  pixels[(300 * 700 + 650) * 4 + 1] = 0x30;           // and green +32 in the same pixel
  const CheckResult differs = compare_image(image, ref);
  EXPECT_EQ(differs.outcome, CheckOutcome::differs);
  EXPECT_EQ(differs.differing, 3);
  EXPECT_EQ(differs.largest, 32);
  EXPECT_EQ(compare_image(image, flat_reference(699, 500, 0x10)).outcome, CheckOutcome::differs_size);
  EXPECT_EQ(compare_image(image, flat_reference(700, 501, 0x10)).outcome, CheckOutcome::differs_size);
  EXPECT_EQ(compare_image(nullptr, ref).outcome, CheckOutcome::differs_size);
  EXPECT_EQ(compare_image(image, Reference()).outcome, CheckOutcome::reference_failed);
  EXPECT_EQ(compare_image(nullptr, Reference()).outcome, CheckOutcome::reference_failed);
}

struct TempFolder {
  TempFolder() {
    char pattern[] = "/tmp/jpgtest_files_XXXXXX";
    if (mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string path;
};

TEST(Files, ReadsWholeFilesAndRefusesTheRest) {
  TempFolder t;
  ASSERT_FALSE(t.path.empty());
  const std::string small = t.path + "/small.jpg";
  std::ofstream(small, std::ios::binary) << std::string("\xff\xd8\0\x01", 4) << std::string(200000, 'x');
  std::vector<unsigned char> bytes;
  std::string reason;
  ASSERT_TRUE(read_named_file(small, &bytes, &reason)) << reason;
  ASSERT_EQ(bytes.size(), 200004u);
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[200003], 'x');

  std::ofstream(t.path + "/empty.jpg");
  EXPECT_TRUE(read_named_file(t.path + "/empty.jpg", &bytes, &reason));
  EXPECT_TRUE(bytes.empty());

  const struct {
    std::string path;
    std::string reason;
  } refused[] = {
      {t.path + "/missing.jpg", strerror(ENOENT)},
      {t.path, strerror(EISDIR)},
      {small + "/below", strerror(ENOTDIR)},
  };
  for (const auto& r : refused) {
    bytes.assign(3, 1);
    EXPECT_FALSE(read_named_file(r.path, &bytes, &reason)) << r.path;
    EXPECT_EQ(reason, r.reason);
    EXPECT_TRUE(bytes.empty());
  }
  EXPECT_FALSE(fs::exists(t.path + "/missing.jpg"));

  // 2^31 - 1 bytes is the largest size that fits; one more is refused before any is read.
  const std::string big = t.path + "/big.jpg";
  ASSERT_EQ(truncate((std::ofstream(big), big.c_str()), int64_t(1) << 31), 0);
  EXPECT_FALSE(read_named_file(big, &bytes, &reason));
  EXPECT_EQ(reason, "file too large");
}

TEST(Files, FoldersAndTheirNames) {
  TempFolder t;
  ASSERT_FALSE(t.path.empty());
  fs::create_directory(t.path + "/inner.jpg");
  std::ofstream(t.path + "/b.JPG");
  std::ofstream(t.path + "/a \xc3\xa9.jpeg");
  EXPECT_TRUE(is_folder(t.path));
  EXPECT_TRUE(is_folder(t.path + "/inner.jpg"));
  EXPECT_FALSE(is_folder(t.path + "/b.JPG"));
  EXPECT_FALSE(is_folder(t.path + "/missing"));
  std::vector<std::string> names;
  std::string reason;
  ASSERT_TRUE(list_folder(t.path, &names, &reason)) << reason;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a \xc3\xa9.jpeg", "b.JPG", "inner.jpg"}));
  EXPECT_FALSE(list_folder(t.path + "/missing", &names, &reason));
  EXPECT_EQ(reason, strerror(ENOENT));
}

}  // namespace
