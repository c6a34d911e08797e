/*
 * Keeps spilled bytes in a scratch file with no name, under the temporary root. append writes each
 * block at the current end and answers its start offset; read fetches bytes back by offset. Both
 * use positioned I/O and loop on short transfers, and size_ marks the end.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/private_temp_folder.h"
#include "platform/spill_file.h"

namespace velloma::platform {

namespace {

int open_unnamed(const std::filesystem::path& folder) {
#ifdef O_TMPFILE
    const int unnamed = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    // Any other error is returned as is. EOPNOTSUPP, EISDIR and ENOENT are taken to mean that
    // unnamed files are not available here, so the code falls back to a named file.
    if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != ENOENT))
        return unnamed;
#endif
    // No unnamed files here: a fresh name made exclusively, removed at once.
    std::string pattern = (folder / "velloma-spill-XXXXXX").string();
    // mkostemp replaces the six X's and creates the file exclusively. Unlinking it at once leaves
    // the open descriptor as its only reference, so the data goes away when the descriptor closes.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(pattern.c_str());
    return fd;
}

}  // namespace

Result<SpillFile> SpillFile::create() {
    auto folder = temp_root();
    if (!folder)
        return fail(folder.error());
    int fd = open_unnamed(*folder);
    // errno still holds open_unnamed's failure, because no other call runs in between.
    if (fd < 0)
        return fail(std::strerror(errno));
    return SpillFile(fd);
}

void SpillFile::close() {
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
    handle_ = -1;
}

Result<std::uint64_t> SpillFile::append(std::span<const std::uint8_t> bytes) {
    // Example: with size_ at 100, appending 30 bytes writes offsets 100 to 129, returns 100 and
    // leaves size_ at 130.
    const std::uint64_t start = size_;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(start + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(n < 0 ? std::strerror(errno) : "nothing written");
        done += static_cast<std::size_t>(n);
    }
    // size_ grows only after every byte is written, so a failed append leaves it unchanged. The
    // next append then writes over any bytes that were partly written.
    size_ += bytes.size();
    return start;
}

Status SpillFile::read(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = ::pread(static_cast<int>(handle_), buffer.data() + done, buffer.size() - done,
                            static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // pread returning 0 means the file ended before the buffer was filled.
        if (n <= 0)
            return fail(n < 0 ? std::strerror(errno) : "file ends early");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace velloma::platform
