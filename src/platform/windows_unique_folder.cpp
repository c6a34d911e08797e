#include <windows.h>

#include <random>
#include <string>

#include "platform/unique_folder.h"
#include "platform/utf8_path.h"
#include "platform/windows_text.h"

namespace velloma::platform {

namespace {

constexpr int name_attempts = 100;
constexpr std::string_view name_characters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

// As mkdtemp does: six random characters, a new name tried while the last one is taken. The
// folder inherits the access rules of its parent (the user's own temporary folder).
Result<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent,
                                                 std::string_view prefix) {
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, name_characters.size() - 1);
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 6; ++i)
            name += name_characters[pick(device)];
        const std::filesystem::path folder = parent / path_from_utf8(name);
        if (::CreateDirectoryW(folder.c_str(), nullptr))
            return folder;
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            return fail(windows::last_error_text());
    }
    return fail(windows::system_error_text(ERROR_ALREADY_EXISTS));
}

}  // namespace velloma::platform
