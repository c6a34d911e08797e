/*
 * Windows body of ExclusiveFile: a file created new for writing, filled through write and ended by
 * flush_and_close, which reports flush and close errors, while close drops the handle silently.
 */
#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/exclusive_file.h"
#include "platform/windows_text.h"

namespace velloma::platform {

namespace {

HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

Result<ExclusiveFile> ExclusiveFile::create(const std::filesystem::path& path) {
    // CREATE_NEW fails on any existing name, a link's included. Others may read it meanwhile.
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail(windows::last_error_text());
    return ExclusiveFile(reinterpret_cast<std::intptr_t>(file));
}

void ExclusiveFile::close() noexcept {
    // A handle_ of -1 marks a closed file and exchange sets it first, so a second close does
    // nothing.
    if (handle_ != -1)
        ::CloseHandle(as_handle(std::exchange(handle_, -1)));
}

Status ExclusiveFile::write(std::string_view piece) {
    while (!piece.empty()) {
        // Pieces of at most 1 GiB, as WriteFile's count is a DWORD; a success that writes no byte
        // ends the loop instead of spinning.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(piece.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(as_handle(handle_), piece.data(), chunk, &written, nullptr))
            return fail(windows::last_error_text());
        if (written == 0)
            return fail("the file accepted no byte");
        piece.remove_prefix(written);
    }
    return {};
}

Status ExclusiveFile::flush_and_close() {
    // The handle is taken out first, so no later close touches it whatever this returns; a failed
    // flush still closes it and reports the flush error.
    const HANDLE file = as_handle(std::exchange(handle_, -1));
    if (!::FlushFileBuffers(file)) {
        std::string error = windows::last_error_text();
        ::CloseHandle(file);
        return fail(std::move(error));
    }
    if (!::CloseHandle(file))
        return fail(windows::last_error_text());
    return {};
}

}  // namespace velloma::platform
