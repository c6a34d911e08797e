#include <windows.h>

#include <algorithm>
#include <system_error>

#include "platform/spill_file.h"

namespace velloma::platform {

namespace {

std::string last_error_text() {
    return std::system_category().message(int(GetLastError()));
}

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

constexpr DWORD max_transfer = 1u << 30;

}  // namespace

Result<SpillFile> SpillFile::create() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"vsp", 0, path) == 0)
        return fail(last_error_text());
    // Opened for this process alone, and deleted by the system when the handle is closed.
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::string error = last_error_text();
        DeleteFileW(path);
        return fail(error);
    }
    return SpillFile(reinterpret_cast<std::intptr_t>(file));
}

void SpillFile::close() {
    if (handle_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

Result<std::uint64_t> SpillFile::append(std::span<const std::uint8_t> bytes) {
    const std::uint64_t start = size_;
    std::size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED position = at(start + done);
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, max_transfer));
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data() + done, chunk, &written,
                       &position) ||
            written == 0)
            return fail(last_error_text());
        done += written;
    }
    size_ += bytes.size();
    return start;
}

Status SpillFile::read(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    std::size_t done = 0;
    while (done < buffer.size()) {
        OVERLAPPED position = at(offset + done);
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, max_transfer));
        DWORD got = 0;
        if (!ReadFile(reinterpret_cast<HANDLE>(handle_), buffer.data() + done, chunk, &got,
                      &position))
            return fail(last_error_text());
        if (got == 0)
            return fail("file ends early");
        done += got;
    }
    return {};
}

}  // namespace velloma::platform
