// Code page 437 bytes as the Unicode glyphs a PC shows for them.
#pragma once

#include <string>

namespace kvl {

char32_t Cp437Glyph(unsigned char b);
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace kvl
