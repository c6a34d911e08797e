/*
 * Converts between UTF-8 strings and filesystem paths through the UTF-16 helpers, since Windows
 * paths are natively wide, and accepts both slash forms as separators.
 */
#include "platform/utf8_path.h"
#include "platform/windows_text.h"

namespace velloma::platform {

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(windows::wide_from_utf8(text));
}

std::string utf8_from_path(const std::filesystem::path& path) {
    return windows::utf8_from_wide(path.native());
}

bool is_path_separator(char c) {
    return c == '/' || c == '\\';
}

}  // namespace velloma::platform
