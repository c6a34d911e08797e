#pragma once

#include <expected>
#include <string>

namespace velloma {

// Errors are values: the error string is the exact text the user or the interface sees.
template <typename T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

}  // namespace velloma
