// Code page 437 bytes as the Unicode glyphs a PC shows for them.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

char32_t Cp437Glyph(unsigned char b);
// Every byte as its glyph, controls included: nothing passes through raw.
std::string Cp437ToUtf8(std::string_view bytes);
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace kvl
