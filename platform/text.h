// Text helpers the door, the set-up program and the platform share.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

// Letters a to z as A to Z; every other byte unchanged.
std::string UpperCase(std::string_view t);
// The text preceded by the blanks that centre it on 80 columns, an exact half
// going to the even count; a text of 79 or more characters unchanged.
std::string CenterText(std::string_view t);

}  // namespace kvl
