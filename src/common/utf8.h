#pragma once

#include <string>
#include <string_view>

namespace velloma {

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace velloma
