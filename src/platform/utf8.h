// UTF-8 text from outside the program (file names, the system's messages), made safe for places
// that demand valid UTF-8.
#pragma once

#include <string>

// `text` with every byte that does not begin a valid UTF-8 sequence, and every incomplete
// sequence, replaced by U+FFFD (one for each maximal invalid part, as Unicode advises).
// Overlong forms, surrogates and code points above U+10FFFF are invalid.
std::string utf8_repaired(const std::string& text);
