#include <windows.h>

#include <string>

#include "platform/private_temp_folder.h"
#include "platform/utf8_path.h"
#include "platform/windows_text.h"

namespace velloma::platform {

Result<std::filesystem::path> temp_root() {
    std::wstring folder(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD length = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
        if (length == 0)
            return fail(std::string(no_temp_folder_text) + ": " + windows::last_error_text());
        if (length < folder.size()) {
            folder.resize(length);
            break;
        }
        folder.resize(length + 1);
    }
    // The system answers with a closing separator; a drive root keeps its own.
    if (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return std::filesystem::path(folder);
}

// The user's temporary folder is the user's own (its access rules say so); a folder of ours in
// it is used only when it is a real folder, not a link or junction planted in its place.
Result<std::filesystem::path> private_temp_folder(std::string_view name) {
    auto root = temp_root();
    if (!root)
        return fail(root.error());
    std::error_code ignored;
    std::filesystem::create_directories(*root, ignored);
    const std::filesystem::path folder = *root / path_from_utf8(name);
    if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
        return fail(windows::last_error_text());
    // Opened as itself, not as what a link names.
    const HANDLE handle = ::CreateFileW(
        folder.c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail(windows::last_error_text());
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = ::GetFileInformationByHandle(handle, &info);
    const std::string error = read ? std::string() : windows::last_error_text();
    ::CloseHandle(handle);
    if (!read)
        return fail(error);
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return fail(utf8_from_path(folder) + " is not a folder");
    return folder;
}

}  // namespace velloma::platform
