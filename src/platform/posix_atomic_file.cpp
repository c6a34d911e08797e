#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/atomic_file.h"

namespace velloma::platform::file_handles {

namespace {

std::string error_text(int error) {
    return std::strerror(error);
}

int descriptor(std::intptr_t handle) {
    return static_cast<int>(handle);
}

std::string resolved_target(const std::string& target) {
    std::error_code ec;
    if (std::filesystem::is_symlink(target, ec)) {
        auto resolved = std::filesystem::canonical(target, ec);
        if (!ec)
            return resolved.string();
    }
    return target;
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
    auto folder = file.parent_path();
    return folder.empty() ? "." : folder;
}

}  // namespace

std::expected<Sibling, CreateFailure> create_sibling(
    const std::string& target, const std::optional<std::string>& permissions_from) {
    const std::filesystem::path replaced = resolved_target(target);
    const std::string staged =
        (folder_of(replaced) / sibling_file_name(replaced.filename().string())).string();
    const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        return std::unexpected(CreateFailure{error_text(error), error == EACCES || error == EPERM});
    }
    // Set before any byte is written, so the content is never readable more widely.
    struct stat st {};
    const std::string mode_source = permissions_from ? *permissions_from : replaced.string();
    if (::stat(mode_source.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::fchmod(fd, st.st_mode & 0777);
    return Sibling{replaced.string(), staged, fd};
}

Result<std::intptr_t> open_truncated(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return fail(error_text(errno));
    return fd;
}

Status write_all(std::intptr_t handle, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(descriptor(handle), data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(error_text(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

Status sync_and_close(std::intptr_t handle) {
    if (::fsync(descriptor(handle)) != 0) {
        const int error = errno;
        ::close(descriptor(handle));
        return fail(error_text(error));
    }
    if (::close(descriptor(handle)) != 0)
        return fail(error_text(errno));
    return {};
}

void close_quietly(std::intptr_t handle) noexcept {
    ::close(descriptor(handle));
}

void remove_quietly(const std::string& path) noexcept {
    if (!path.empty())
        ::unlink(path.c_str());
}

Status replace(const std::string& staged, const std::string& target) {
    if (::rename(staged.c_str(), target.c_str()) != 0)
        return fail(error_text(errno));
    // The rename is made durable with its folder; a failure here loses nothing.
    const int dir = ::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

}  // namespace velloma::platform::file_handles
