/*
 * Converts between paths and UTF-8 text by passing the bytes through unchanged, since POSIX paths
 * are byte strings. '/' is the only path separator.
 */
#include "platform/utf8_path.h"

namespace velloma::platform {

std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::string utf8_from_path(const std::filesystem::path& path) {
    return path.string();
}

bool is_path_separator(char c) {
    return c == '/';
}

}  // namespace velloma::platform
