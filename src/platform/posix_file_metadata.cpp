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
    m.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return m;
}

Result<std::vector<char>> read_whole_file(const std::string& path) {
    if (path.find('\0') != std::string::npos)
        return fail("path contains a NUL character");
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(std::strerror(errno));
    std::vector<char> data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[1 << 16];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            return fail(std::strerror(err));
        }
        if (n == 0)
            break;
        data.insert(data.end(), buf, buf + n);
    }
    ::close(fd);
    return data;
}

}  // namespace velloma::platform
