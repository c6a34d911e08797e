#include "commands/updater/download_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace velloma::updater {

namespace {

std::string system_error_text(int code) {
    return std::generic_category().message(code);
}

}  // namespace

DownloadFile::~DownloadFile() {
    if (fd_ >= 0)
        ::close(fd_);
    if (keep_)
        return;
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove(path_, ignored);
    if (!folder_.empty())
        std::filesystem::remove(folder_, ignored);
}

Status DownloadFile::create(const std::filesystem::path& download_folder, std::string_view name) {
    std::string pattern = (download_folder / "download-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(fmt::format("Failed to create temp dir: {}", system_error_text(errno)));
    folder_ = pattern;
    path_ = folder_ / name;
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        const int error = errno;
        path_.clear();
        return fail(fmt::format("Failed to create file: {}", system_error_text(error)));
    }
    return {};
}

Status DownloadFile::write(std::string_view piece) {
    while (!piece.empty()) {
        const ssize_t written = ::write(fd_, piece.data(), piece.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return fail(fmt::format("Write error: {}", system_error_text(errno)));
        if (written == 0)
            return fail("Write error: the file accepted no byte");
        piece.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Status DownloadFile::close() {
    const int fd = std::exchange(fd_, -1);
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(fmt::format("Flush error: {}", system_error_text(error)));
    }
    if (::close(fd) != 0)
        return fail(fmt::format("Flush error: {}", system_error_text(errno)));
    return {};
}

}  // namespace velloma::updater
