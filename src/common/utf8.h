#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velloma {

bool is_valid_utf8(std::string_view bytes);
// Length of the valid UTF-8 sequence at the start of the bytes, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view bytes);
// Invalid sequences replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace velloma
