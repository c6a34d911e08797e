/*
 * Computes a file's SHA-256 as GLib's hexadecimal string. It reads the file in 1 MiB chunks into a
 * GChecksum, and ChecksumDeleter frees that checksum on every return path.
 */
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/file_digest.h"

namespace velloma::platform {

namespace {

struct ChecksumDeleter {
    void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};

}  // namespace

Result<std::string> file_sha256(const std::filesystem::path& path) {
    // O_NOFOLLOW makes a path whose last part is a symlink fail, instead of hashing the link's
    // target.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return fail(std::strerror(errno));
    std::unique_ptr<GChecksum, ChecksumDeleter> checksum(g_checksum_new(G_CHECKSUM_SHA256));
    // 1 << 20 gives 1,048,576 bytes for each read.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return fail(std::strerror(error));
        }
        if (got == 0)
            break;
        g_checksum_update(checksum.get(), reinterpret_cast<const guchar*>(buffer.data()), got);
    }
    ::close(fd);
    // The text is copied because the checksum owns it and frees it when the unique_ptr is
    // destroyed.
    return std::string(g_checksum_get_string(checksum.get()));
}

}  // namespace velloma::platform
