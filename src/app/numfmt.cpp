#include "numfmt.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

namespace {

// Adds one unit in the last place of a string of decimal digits; returns true when the carry
// runs out of the front (all nines became zeros).
bool increment_digits(std::string& digits) {
  for (size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      digits[i]++;
      return false;
    }
    digits[i] = '0';
  }
  return true;
}

// The exact decimal digits of a finite positive double (no leading zeros) and the power of ten
// of the first one: value = d0.d1d2... x 10^exponent. Every double is m x 2^e with an integer m,
// which is m x 2^e or (m x 5^-e) / 10^-e: big-integer arithmetic in base 10^9 gives all digits.
void exact_digits(double magnitude, std::string& digits, int& exponent) {
  int binary_exponent = 0;
  double fraction = frexp(magnitude, &binary_exponent);  // magnitude = fraction x 2^exp
  uint64_t mantissa = static_cast<uint64_t>(ldexp(fraction, 64 - 11));
  binary_exponent -= 64 - 11;
  std::vector<uint32_t> limbs = {static_cast<uint32_t>(mantissa % 1000000000),
                                 static_cast<uint32_t>(mantissa / 1000000000 % 1000000000),
                                 static_cast<uint32_t>(mantissa / 1000000000 / 1000000000)};
  int factor = binary_exponent >= 0 ? 2 : 5;
  int shift = binary_exponent >= 0 ? 0 : -binary_exponent;  // decimal places of the result
  for (int i = 0; i < (binary_exponent >= 0 ? binary_exponent : -binary_exponent); i++) {
    uint64_t carry = 0;
    for (uint32_t& limb : limbs) {
      uint64_t v = static_cast<uint64_t>(limb) * factor + carry;
      limb = static_cast<uint32_t>(v % 1000000000);
      carry = v / 1000000000;
    }
    if (carry) limbs.push_back(static_cast<uint32_t>(carry));
  }
  digits.clear();
  char part[16];
  for (size_t i = limbs.size(); i-- > 0;) {
    snprintf(part, sizeof part, "%09u", static_cast<unsigned>(limbs[i]));
    digits += part;
  }
  size_t first = digits.find_first_not_of('0');
  digits.erase(0, first);
  exponent = static_cast<int>(digits.size()) - 1 - shift;
}

// The magnitude in micro-units (value x 10^6), as decimal digits without leading zeros ("0"
// for zero), after rounding half up to 16 significant digits and then at the sixth decimal.
// Works on the exact decimal expansion of the double, so no binary rounding sneaks in.
std::string micro_units(double magnitude) {
  if (magnitude == 0) return "0";
  std::string digits;
  int exponent = 0;
  exact_digits(magnitude, digits, exponent);

  if (digits.size() > 16) {
    bool up = digits[16] >= '5';
    digits.resize(16);
    if (up && increment_digits(digits)) {
      digits = "1" + digits.substr(0, 15);
      exponent++;
    }
  }

  // Digits at the sixth decimal place or above: indices 0 .. exponent + 6.
  long keep = static_cast<long>(exponent) + 7;
  std::string units;
  bool up = false;
  if (keep <= 0) {
    up = keep == 0 && digits[0] >= '5';
  } else {
    units = digits.substr(0, static_cast<size_t>(keep));
    if (units.size() < static_cast<size_t>(keep)) units.append(keep - units.size(), '0');
    up = static_cast<size_t>(keep) < digits.size() && digits[keep] >= '5';
  }
  if (units.empty()) units = "0";
  if (up && increment_digits(units)) units = "1" + units;
  size_t first = units.find_first_not_of('0');
  return first == std::string::npos ? "0" : units.substr(first);
}

}  // namespace

std::string format_int(int32_t value) {
  char buf[16];
  snprintf(buf, sizeof buf, "% d", static_cast<int>(value));
  return buf;
}

std::string format_field(double value) {
  bool negative = signbit(value);
  const char* sign = negative ? "-" : "";
  if (isnan(value)) return "% NAN";
  if (isinf(value)) return negative ? "%-INF" : "% INF";

  std::string units = micro_units(fabs(value));
  if (units.size() < 7) units.insert(0, 7 - units.size(), '0');
  std::string whole = units.substr(0, units.size() - 6);
  std::string decimals = units.substr(units.size() - 6);
  long available = negative ? 2 : 3;
  long excess = static_cast<long>(whole.size()) - available;

  if (excess <= 0) {
    std::string field = sign + whole + "." + decimals;
    return std::string(10 - field.size(), ' ') + field;
  }
  if (excess <= 3) return "%" + (sign + whole) + "." + decimals;

  // Scientific: two integer digits and six decimals, so the exponent is the count of integer
  // digits less two.
  std::string digits = whole + decimals;
  long exponent = static_cast<long>(whole.size()) - 2;
  bool up = digits[8] >= '5';
  digits.resize(8);
  if (up && increment_digits(digits)) {
    digits = "10000000";
    exponent++;
  }
  std::string exponent_digits = std::to_string(exponent);
  if (exponent_digits.size() > 1) exponent_digits = "%" + exponent_digits;
  return "%" + std::string(negative ? "-" : " ") + digits.substr(0, 2) + "." + digits.substr(2) +
         "E+" + exponent_digits;
}
