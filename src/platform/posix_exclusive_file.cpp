/*
 * Creates a file that must not exist yet, writes all of it, then syncs and closes it; every
 * failure is reported as the errno text. create opens the descriptor that write and
 * flush_and_close use. close and flush_and_close both set the handle to -1, so a later close does
 * nothing.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/exclusive_file.h"

namespace velloma::platform {

Result<ExclusiveFile> ExclusiveFile::create(const std::filesystem::path& path) {
    // O_EXCL makes the open fail when the name already exists, and O_NOFOLLOW refuses a final
    // symlink, so an existing file is never reused; the new file gets mode 0600.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(std::strerror(errno));
    return ExclusiveFile(fd);
}

void ExclusiveFile::close() noexcept {
    if (handle_ >= 0)
        ::close(static_cast<int>(std::exchange(handle_, -1)));
}

Status ExclusiveFile::write(std::string_view piece) {
    while (!piece.empty()) {
        const ssize_t written = ::write(static_cast<int>(handle_), piece.data(), piece.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return fail(std::strerror(errno));
        // A write that accepts zero bytes would make this loop spin forever, so it is treated as
        // an error.
        if (written == 0)
            return fail("the file accepted no byte");
        piece.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Status ExclusiveFile::flush_and_close() {
    // The handle is cleared before fsync, so close() afterwards does nothing even when the sync
    // fails. errno is saved before ::close, which could overwrite it.
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(std::strerror(error));
    }
    if (::close(fd) != 0)
        return fail(std::strerror(errno));
    return {};
}

}  // namespace velloma::platform
