#include <float.h>
#include <math.h>

#include <gtest/gtest.h>

#include "numfmt.h"
#include "report.h"

namespace {

struct FieldCase {
  double value;
  const char* field;
};

TEST(FormatField, Table) {
  const FieldCase cases[] = {
      // Fits: blanks on the left, a single 0 below 1, six decimals.
      {0.0, "  0.000000"},
      {-0.0, " -0.000000"},
      {0.0123456789, "  0.012346"},
      {12.5, " 12.500000"},
      {-0.25, " -0.250000"},
      {999.999999, "999.999999"},
      {-99.999999, "-99.999999"},
      // Half up at the sixth decimal, after 16 significant digits (5e-7 is stored a hair below).
      {5e-7, "  0.000001"},
      {4e-7, "  0.000000"},
      {-5e-7, " -0.000001"},
      {4.99999999999999e-7, "  0.000000"},
      {0.9999996, "  1.000000"},
      {99.9999996, "100.000000"},
      {999.9999994, "999.999999"},
      {-99.9999994, "-99.999999"},
      // One to three integer digits too many: percent sign, the whole number.
      // 999.9999995 is stored as 999.99999949999994..., 16 digits ...94999999: below the half.
      {999.9999995, "999.999999"},
      {nextafter(999.9999995, 2000.0), "%1000.000000"},
      {999.9999996, "%1000.000000"},
      {1234.5, "%1234.500000"},
      {-123.5, "%-123.500000"},
      {-99.9999995, "%-100.000000"},
      {999999.9999994, "%999999.999999"},
      {-99999.9999994, "%-99999.999999"},
      // More: scientific with 8 significant digits, a long exponent behind a percent sign.
      {999999.9999995, "% 10.000000E+5"},
      {1000000.0, "% 10.000000E+5"},
      {-99999.9999995, "%-10.000000E+4"},
      {-100000.0, "%-10.000000E+4"},
      {12345678.9, "% 12.345679E+6"},
      {99999999.5, "% 10.000000E+7"},
      {12345678901.0, "% 12.345679E+9"},
      {123456789012.0, "% 12.345679E+%10"},
      {1e20, "% 10.000000E+%19"},
      {-1e20, "%-10.000000E+%19"},
      {DBL_MAX, "% 17.976931E+%307"},
      // Tiny magnitudes round to zero and keep their sign.
      {1e-300, "  0.000000"},
      {4.9e-324, "  0.000000"},
      {-1e-300, " -0.000000"},
      // Not numbers at all.
      {INFINITY, "% INF"},
      {-INFINITY, "%-INF"},
      {NAN, "% NAN"},
  };
  for (const FieldCase& c : cases) EXPECT_EQ(format_field(c.value), c.field) << "value " << c.value;
}

TEST(FormatInt, BlankOrMinusThenDigits) {
  EXPECT_EQ(format_int(0), " 0");
  EXPECT_EQ(format_int(7), " 7");
  EXPECT_EQ(format_int(-5), "-5");
  EXPECT_EQ(format_int(INT32_MAX), " 2147483647");
  EXPECT_EQ(format_int(INT32_MIN), "-2147483648");
}

TEST(Report, Rows) {
  EXPECT_STREQ(kReportCaption, "Unpacking JPEG image from memory buffer");
  EXPECT_EQ(report_status_row(0), "jpgloadm result is  0 (0-ok).");
  EXPECT_EQ(report_status_row(-5), "jpgloadm result is -5 (0-ok).");
  EXPECT_EQ(report_time_row(0.0123456789), "Convertion time:   0.012346 sec");
  EXPECT_EQ(report_time_row(1234.5), "Convertion time: %1234.500000 sec");
}

}  // namespace
