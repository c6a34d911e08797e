#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "platform/atomic_file.h"

namespace velloma::platform::file_handles {

namespace {

std::wstring wide(const std::string& text) {
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string error_text(DWORD error) {
    wchar_t* message = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::string text;
    if (length > 0) {
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length),
                                               nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(size));
        ::WideCharToMultiByte(CP_UTF8, 0, message, static_cast<int>(length), text.data(), size,
                              nullptr, nullptr);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
            text.pop_back();
    }
    ::LocalFree(message);
    return text.empty() ? "system error " + std::to_string(error) : text;
}

HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

Result<std::string> resolve_target(const std::string& target) {
    const DWORD attributes = ::GetFileAttributesW(wide(target).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return fail(target + " is not a regular file");
    return target;
}

void remove_abandoned_siblings(const std::string& folder, const std::string& target_name) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(std::filesystem::u8path(folder), ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!is_sibling_file_name(it->path().filename().u8string(), target_name))
            continue;
        // Opens only when no handle is open on it, its writer's included; removed on close.
        const HANDLE file =
            ::CreateFileW(it->path().c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            ::CloseHandle(file);
    }
}

Result<Sibling> create_sibling(const std::string& resolved,
                               const std::optional<std::string>& permissions_from) {
    (void)permissions_from;  // a new file takes the folder's access rules
    const std::filesystem::path replaced = std::filesystem::u8path(resolved);
    std::filesystem::path folder = replaced.parent_path();
    if (folder.empty())
        folder = ".";
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path staged =
            folder / std::filesystem::u8path(sibling_file_name(replaced.filename().u8string()));
        // Open until renamed: read back meanwhile, and renamed while open.
        const HANDLE file =
            ::CreateFileW(staged.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS)
                continue;
            return fail(error_text(error));
        }
        return Sibling{resolved, staged.u8string(), reinterpret_cast<std::intptr_t>(file)};
    }
    return fail("no unused file name found");
}

Status write_all(std::intptr_t handle, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(as_handle(handle), data, chunk, &written, nullptr))
            return fail(error_text(::GetLastError()));
        data += written;
        size -= written;
    }
    return {};
}

Status sync(std::intptr_t handle) {
    if (!::FlushFileBuffers(as_handle(handle)))
        return fail(error_text(::GetLastError()));
    return {};
}

void close_quietly(std::intptr_t handle) noexcept {
    ::CloseHandle(as_handle(handle));
}

void remove_quietly(const std::string& path) noexcept {
    if (!path.empty())
        ::DeleteFileW(wide(path).c_str());
}

Status replace(const std::string& staged, const std::string& target) {
    if (!::MoveFileExW(wide(staged).c_str(), wide(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(error_text(::GetLastError()));
    return {};
}

}  // namespace velloma::platform::file_handles
