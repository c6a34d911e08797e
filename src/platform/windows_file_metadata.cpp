#include <windows.h>

#include <algorithm>
#include <memory>

#include "platform/file_metadata.h"
#include "platform/utf8_path.h"
#include "platform/windows_text.h"

namespace velloma::platform {

namespace {

using windows::last_error_text;

// FILETIME counts 100 ns steps from 1601; ours count nanoseconds from 1970.
constexpr std::int64_t filetime_at_epoch = 116'444'736'000'000'000;

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Opened through the path with links followed, letting others read, write and delete it
// meanwhile, as a POSIX open would; a folder needs the backup flag to be opened at all.
Result<Handle> open_shared(const std::string& path, DWORD access) {
    if (path.find('\0') != std::string::npos)
        return fail("path contains a NUL character");
    const HANDLE handle =
        ::CreateFileW(path_from_utf8(path).c_str(), access,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return fail(last_error_text());
    return Handle(handle);
}

}  // namespace

Result<FileMetadata> file_metadata(const std::string& path) {
    auto file = open_shared(path, FILE_READ_ATTRIBUTES);
    if (!file)
        return fail(file.error());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file->get(), &info))
        return fail(last_error_text());
    FileMetadata m;
    m.length = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    m.is_directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    m.identity = {info.dwVolumeSerialNumber,
                  (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    const std::int64_t ticks =
        static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                  info.ftLastWriteTime.dwLowDateTime);
    m.modified_ns = (ticks - filetime_at_epoch) * 100;
    return m;
}

Result<std::vector<char>> read_whole_file(const std::string& path) {
    auto file = open_shared(path, GENERIC_READ);
    if (!file)
        return fail(file.error());
    // One read of the size the file has; a file still growing is read on to its end.
    LARGE_INTEGER size{};
    const std::size_t expected =
        ::GetFileSizeEx(file->get(), &size) && size.QuadPart > 0 ? std::size_t(size.QuadPart) : 0;
    std::vector<char> data(expected + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == data.size())
            data.resize(data.size() * 2 + 4096);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - used, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(file->get(), data.data() + used, chunk, &got, nullptr))
            return fail(last_error_text());
        if (got == 0)
            break;
        used += got;
    }
    data.resize(used);
    return data;
}

}  // namespace velloma::platform
