/*
 * Answers the licence notices installed with the program as a JSON string. The file is located
 * through the application's resources, and read_text_file reads it whole, failing with "Could not
 * read {path}: {why}" for a folder, a file that cannot be opened or read, or text that is not
 * UTF-8.
 */
#include "commands/legal/licenses_command.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/json_writer.h"
#include "common/utf8.h"

namespace velloma {

namespace {

std::string could_not_read(const std::filesystem::path& path, std::string_view why) {
    return fmt::format("Could not read {}: {}", path.string(), why);
}

}  // namespace

Result<std::string> read_text_file(const std::filesystem::path& path) {
    std::error_code error;
    // The error code from is_directory is ignored, so a path it cannot inspect falls through to
    // the open below and fails there.
    if (std::filesystem::is_directory(path, error)) {
        return fail(could_not_read(path, std::strerror(EISDIR)));
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return fail(could_not_read(path, std::strerror(errno)));
    }
    // Binary mode passes the bytes to the UTF-8 check unchanged; bad() flags a failed read, while
    // reaching the end alone is not an error.
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) {
        return fail(could_not_read(path, std::strerror(errno)));
    }
    if (!is_valid_utf8(text)) {
        return fail(could_not_read(path, "stream did not contain valid UTF-8"));
    }
    return text;
}

void read_third_party_licenses_command(CommandCall call) {
    auto path = call.app->resolve_resource(third_party_licenses_file);
    if (!path) {
        answer(call, fail(fmt::format("Could not resolve resource path: {}", path.error())));
        return;
    }
    auto text = read_text_file(*path);
    if (!text) {
        answer(call, fail(std::move(text.error())));
        return;
    }
    answer(call, json::quote(*text));
}

}  // namespace velloma
