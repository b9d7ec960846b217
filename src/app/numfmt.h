// Number formatting for the report rows.
#pragma once

#include <stdint.h>

#include <string>

// The integer form: a blank before a value of 0 or more, a minus sign before a negative one,
// then the decimal digits ("% d").
std::string format_int(int32_t value);

// The fixed-point field "###.######" (10 characters when the value fits): sign of the value
// (negative zero is negative), the magnitude rounded half up to 16 significant digits and then
// half up at the sixth decimal, right-aligned behind blanks. Integer digits that do not fit give
// "%" and the whole number; a magnitude of 1000000 or more (100000 or more when negative) gives
// "%" and a scientific form with 8 significant digits, a long exponent as "E+%19".
// Infinities give "% INF" / "%-INF" and NaN "% NAN".
std::string format_field(double value);
