// The forms of the --no-window lines: records of named fields written as tab-separated lines,
// CSV (RFC 4180) or JSON Lines.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum class LineFormat { tsv, csv, json };

// One field of a line: its column's name and its value.
struct Field {
  enum class Kind { text, integer, real, none };
  std::string key;
  Kind kind = Kind::none;
  std::string text;       // text, or the number as the tsv and csv lines show it; "-" for none
  double number = 0;      // integer and real: the value a json line gives, in full
  bool json_only = false; // a column of the json lines alone
};
using Record = std::vector<Field>;

Field text_field(const std::string& key, const std::string& text);
Field integer_field(const std::string& key, int64_t value);
// The value with `decimals` decimals in tsv and csv.
Field real_field(const std::string& key, double value, int decimals);
Field none_field(const std::string& key);  // "-" in tsv and csv, null in json

// The header line naming `keys` (the columns that are not json_only), without a line end; ""
// for json, whose lines name their keys.
std::string format_header(const std::vector<std::string>& keys, LineFormat format);

// The record's line without its line end. tsv: a tab, line feed or carriage return in a text
// becomes a blank; csv: a field holding a comma, quote, line feed or carriage return is quoted,
// its quotes doubled; json: one object, the keys in order, numbers as numbers, none as null,
// bytes that are not UTF-8 as U+FFFD.
std::string format_record(const Record& record, LineFormat format);
