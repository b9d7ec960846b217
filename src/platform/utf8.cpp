#include "utf8.h"

namespace {
const char kReplacement[] = "\xEF\xBF\xBD";

// The bytes at text[i] that follow the UTF-8 rules (at least the lead byte, counted even when
// it is invalid), and in *complete whether they form a whole sequence.
size_t sequence_at(const std::string& text, size_t i, bool* complete) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead < 0x80) length = 1;
  else if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  if (lead == 0xE0) low = 0xA0;   // overlong
  if (lead == 0xED) high = 0x9F;  // surrogates
  if (lead == 0xF0) low = 0x90;   // overlong
  if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  *complete = false;
  if (length == 0) return 1;
  size_t k = 1;
  for (; k < length && i + k < text.size(); k++) {
    const unsigned char c = static_cast<unsigned char>(text[i + k]);
    if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) break;
  }
  *complete = k == length;
  return k;
}
}  // namespace

std::string utf8_repaired(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool complete;
    const size_t n = sequence_at(text, i, &complete);
    if (complete) out.append(text, i, n);
    else out += kReplacement;
    i += n;
  }
  return out;
}
