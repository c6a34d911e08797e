#include <windows.h>

#include <fmt/xchar.h>

#include <algorithm>
#include <random>
#include <string>

#include "platform/private_temp_folder.h"
#include "platform/spill_file.h"
#include "platform/windows_text.h"

namespace velloma::platform {

namespace {

using windows::last_error_text;

constexpr DWORD max_transfer = 1u << 30;
constexpr int name_attempts = 16;
// FileDispositionInfoEx, which mingw's headers declare only for a version number no build uses.
constexpr auto disposition_info_ex = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Drops the open file's name at once where the file system can (POSIX semantics, Windows 10
// and NTFS); elsewhere the name stays until the handle closes.
void drop_name(HANDLE file) {
    FILE_DISPOSITION_INFO_EX disposition{FILE_DISPOSITION_FLAG_DELETE |
                                         FILE_DISPOSITION_FLAG_POSIX_SEMANTICS};
    ::SetFileInformationByHandle(file, disposition_info_ex, &disposition, sizeof disposition);
}

}  // namespace

Result<SpillFile> SpillFile::create() {
    auto folder = temp_root();
    if (!folder)
        return fail(folder.error());
    std::random_device device;
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        const std::filesystem::path path =
            *folder / fmt::format(L"velloma-spill-{:08x}{:08x}.tmp", device(), device());
        // Shared with nobody, and deleted by the system when the handle closes, however the
        // process ends.
        const HANDLE file = ::CreateFileW(
            path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return fail(last_error_text());
        }
        drop_name(file);
        return SpillFile(reinterpret_cast<std::intptr_t>(file));
    }
    return fail("no unused file name found");
}

void SpillFile::close() {
    if (handle_ != -1)
        ::CloseHandle(as_handle(handle_));
    handle_ = -1;
}

Result<std::uint64_t> SpillFile::append(std::span<const std::uint8_t> bytes) {
    const std::uint64_t start = size_;
    std::size_t done = 0;
    while (done < bytes.size()) {
        OVERLAPPED position = at(start + done);
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, max_transfer));
        DWORD written = 0;
        if (!::WriteFile(as_handle(handle_), bytes.data() + done, chunk, &written, &position))
            return fail(last_error_text());
        if (written == 0)
            return fail("nothing written");
        done += written;
    }
    size_ += bytes.size();
    return start;
}

Status SpillFile::read(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    std::size_t done = 0;
    while (done < buffer.size()) {
        OVERLAPPED position = at(offset + done);
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, max_transfer));
        DWORD got = 0;
        // A read at or past the end fails with ERROR_HANDLE_EOF instead of reading nothing.
        if (!::ReadFile(as_handle(handle_), buffer.data() + done, chunk, &got, &position)) {
            if (::GetLastError() == ERROR_HANDLE_EOF)
                return fail("file ends early");
            return fail(last_error_text());
        }
        if (got == 0)
            return fail("file ends early");
        done += got;
    }
    return {};
}

}  // namespace velloma::platform
