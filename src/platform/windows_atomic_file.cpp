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

std::expected<Sibling, CreateFailure> create_sibling(
    const std::string& target, const std::optional<std::string>& permissions_from) {
    (void)permissions_from;  // a new file takes the folder's access rules
    const std::filesystem::path replaced = std::filesystem::u8path(target);
    std::filesystem::path folder = replaced.parent_path();
    if (folder.empty())
        folder = ".";
    const std::filesystem::path staged =
        folder / std::filesystem::u8path(sibling_file_name(replaced.filename().u8string()));
    const HANDLE file = ::CreateFileW(staged.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return std::unexpected(CreateFailure{error_text(error), error == ERROR_ACCESS_DENIED});
    }
    return Sibling{target, staged.u8string(), reinterpret_cast<std::intptr_t>(file)};
}

Result<std::intptr_t> open_truncated(const std::string& path) {
    const HANDLE file = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail(error_text(::GetLastError()));
    return reinterpret_cast<std::intptr_t>(file);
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

Status sync_and_close(std::intptr_t handle) {
    if (!::FlushFileBuffers(as_handle(handle))) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(as_handle(handle));
        return fail(error_text(error));
    }
    if (!::CloseHandle(as_handle(handle)))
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
