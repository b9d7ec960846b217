#include "formats.h"

#include <stdio.h>

#include <nlohmann/json.hpp>

namespace {
std::string tsv_text(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

std::string csv_text(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string joined(const std::vector<std::string>& texts, LineFormat format) {
  std::string line;
  for (size_t i = 0; i < texts.size(); i++) {
    if (i > 0) line += format == LineFormat::csv ? "," : "\t";
    line += format == LineFormat::csv ? csv_text(texts[i]) : tsv_text(texts[i]);
  }
  return line;
}
}  // namespace

Field text_field(const std::string& key, const std::string& text) {
  Field f;
  f.key = key;
  f.kind = Field::Kind::text;
  f.text = text;
  return f;
}

Field integer_field(const std::string& key, int64_t value) {
  Field f;
  f.key = key;
  f.kind = Field::Kind::integer;
  f.text = std::to_string(value);
  f.number = static_cast<double>(value);
  return f;
}

Field real_field(const std::string& key, double value, int decimals) {
  char text[64];
  snprintf(text, sizeof text, "%.*f", decimals, value);
  Field f;
  f.key = key;
  f.kind = Field::Kind::real;
  f.text = text;
  f.number = value;
  return f;
}

Field none_field(const std::string& key) {
  Field f;
  f.key = key;
  f.text = "-";
  return f;
}

std::string format_header(const std::vector<std::string>& keys, LineFormat format) {
  return format == LineFormat::json ? "" : joined(keys, format);
}

std::string format_record(const Record& record, LineFormat format) {
  if (format != LineFormat::json) {
    std::vector<std::string> texts;
    for (const Field& f : record)
      if (!f.json_only) texts.push_back(f.text);
    return joined(texts, format);
  }
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const Field& f : record) {
    switch (f.kind) {
      case Field::Kind::text: object[f.key] = f.text; break;
      case Field::Kind::integer: object[f.key] = static_cast<int64_t>(f.number); break;
      case Field::Kind::real: object[f.key] = f.number; break;
      case Field::Kind::none: object[f.key] = nullptr; break;
    }
  }
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
