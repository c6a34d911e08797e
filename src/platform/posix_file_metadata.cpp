/*
 * Reads a file's stat fields and its whole content from a path string. Each path is first checked
 * for NUL, because c_str() would cut the path at an embedded NUL and name another file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_metadata.h"

namespace velloma::platform {

Result<FileMetadata> file_metadata(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        return fail("path contains a NUL character");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return fail(std::strerror(errno));
    FileMetadata m;
    m.length = static_cast<std::uint64_t>(st.st_size);
    m.is_directory = S_ISDIR(st.st_mode);
    // Device and inode together identify the file, so two hard links to it compare equal.
    m.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    // Example: 3 s and 250 ns give 3'000'000'250 ns.
    m.modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    return m;
}

Result<std::vector<char>> read_whole_file(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        return fail("path contains a NUL character");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(std::strerror(errno));
    // One read of the size the file has; a file still growing is read on to its end.
    struct stat st {};
    std::size_t size =
        ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    // The spare byte lets the loop see end of file without a resize. For a 100-byte file the
    // vector holds 101 bytes: the first read returns 100, and the next returns 0 into the spare
    // byte.
    std::vector<char> data(size + 1);
    std::size_t used = 0;
    while (true) {
        // Only a file larger than its stat size gets here. Example: a full 101-byte buffer grows
        // to 101*2+4096 = 4298 bytes.
        if (used == data.size())
            data.resize(data.size() * 2 + 4096);
        const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            return fail(std::strerror(err));
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Trims the buffer to the bytes actually read, which removes the spare byte and any unused
    // growth.
    data.resize(used);
    return data;
}

}  // namespace velloma::platform
