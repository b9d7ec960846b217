// Reading the text grid back from a screenshot with the 8x16 font.

#include <map>

#include "font.h"
#include "internal.h"

namespace harness {
namespace {

std::string quote_rows(const std::vector<std::string>& rows) {
  size_t used = rows.size();
  while (used > 0 && rows[used - 1].empty()) --used;
  if (used == 0) return "  (every row blank)\n";
  std::string text;
  for (size_t i = 0; i < used; ++i) text += "  " + std::to_string(i + 1) + ": \"" + rows[i] + "\"\n";
  return text;
}


const std::map<std::string, char>& glyph_table() {
  static const std::map<std::string, char> table = [] {
    std::map<std::string, char> t;
    auto add = [&t](int code) {
      t.emplace(std::string(reinterpret_cast<const char*>(font8x16[code]), 16), char(code));
    };
    for (int code = 0x20; code < 0x7F; ++code) add(code);  // first: they win over look-alikes
    for (int code = 0; code < 256; ++code) add(code);
    return t;
  }();
  return table;
}

}  // namespace

std::vector<std::string> read_rows(const Screenshot& shot, char unknown) {
  const std::map<std::string, char>& glyphs = glyph_table();
  std::vector<std::string> rows;
  for (int top = 0; top + 16 <= shot.height; top += 16) {
    std::string row;
    for (int left = 0; left + 8 <= shot.width; left += 8) {
      std::string bits(16, '\0');
      bool clean = true;
      for (int y = 0; y < 16 && clean; ++y) {
        unsigned byte = 0;
        for (int x = 0; x < 8; ++x) {
          uint32_t p = shot.at(left + x, top + y);
          if (p == 0xFFFFFF) byte |= 0x80u >> x;
          else if (p != 0) clean = false;
        }
        bits[size_t(y)] = char(byte);
      }
      auto found = clean ? glyphs.find(bits) : glyphs.end();
      row += found == glyphs.end() ? unknown : found->second;
    }
    row.erase(row.find_last_not_of(' ') + 1);
    rows.push_back(row);
  }
  return rows;
}

Screenshot wait_rows(XServer& server, WindowId window, const RowsPredicate& done,
                     double timeout_s, Process* process) {
  double deadline = now_s() + timeout_s;
  wait_viewable(server, window, timeout_s);
  for (;;) {
    Screenshot shot = screenshot(server, window);
    std::vector<std::string> rows = read_rows(shot);
    if (done(rows)) return shot;
    if (process && !process->running())
      throw Error(process->name() + " ended (" + process->result.describe() +
                  ") before the awaited rows showed; rows last read:\n" + quote_rows(rows) +
                  "stderr:\n" + process->err());
    if (now_s() > deadline)
      throw Error("the awaited rows did not show within " + seconds_text(timeout_s) +
                  "; rows last read:\n" + quote_rows(rows));
    sleep_ms(20);
  }
}
}  // namespace harness
