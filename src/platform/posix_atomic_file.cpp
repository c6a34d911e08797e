#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/atomic_file.h"

namespace velloma::platform::file_handles {

namespace {

namespace fs = std::filesystem;

// As many links as the system itself follows in one path.
constexpr int most_links = 40;
constexpr int sibling_attempts = 16;

std::string error_text(int error) {
    return std::strerror(error);
}

int descriptor(std::intptr_t handle) {
    return static_cast<int>(handle);
}

fs::path folder_of(const fs::path& file) {
    auto folder = file.parent_path();
    return folder.empty() ? "." : folder;
}

// The system's own rule for links in a sticky folder that everyone may write to (such as
// /tmp): only a link of this user or of the folder's owner is followed.
bool may_follow(const fs::path& link, const struct stat& link_status) {
    struct stat folder {};
    if (::stat(folder_of(link).c_str(), &folder) != 0)
        return false;
    if ((folder.st_mode & S_ISVTX) == 0 || (folder.st_mode & S_IWOTH) == 0)
        return true;
    return link_status.st_uid == ::geteuid() || link_status.st_uid == folder.st_uid;
}

Result<fs::path> link_destination(const fs::path& link, const struct stat& link_status) {
    std::string text(
        static_cast<std::size_t>(link_status.st_size > 0 ? link_status.st_size : 0) + 256, '\0');
    const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
    if (n < 0)
        return fail(error_text(errno));
    if (static_cast<std::size_t>(n) == text.size())
        return fail(error_text(ENAMETOOLONG));  // changed while read
    text.resize(static_cast<std::size_t>(n));
    const fs::path destination = text;
    return destination.is_absolute() ? destination : folder_of(link) / destination;
}

// Locked for this process alone; the system lets go when the process ends, however it ends.
bool lock_exclusively(int fd) {
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

Result<std::string> resolve_target(const std::string& target) {
    fs::path path = target;
    for (int followed = 0; followed <= most_links; ++followed) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT)
                return path.string();  // a new file, made by the write
            return fail(error_text(errno));
        }
        if (S_ISREG(st.st_mode))
            return path.string();
        if (!S_ISLNK(st.st_mode))
            return fail(path.string() + " is not a regular file");
        if (!may_follow(path, st))
            return fail(error_text(EACCES));
        auto destination = link_destination(path, st);
        if (!destination)
            return fail(destination.error());
        path = *destination;
    }
    return fail(error_text(ELOOP));
}

void remove_abandoned_siblings(const std::string& folder, const std::string& target_name) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!is_sibling_file_name(it->path().filename().string(), target_name))
            continue;
        const fs::path path = it->path();
        const int fd =
            ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {
        }, named{};
        // Locked here: no writer holds it. Still the file under that name: it is removed.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && lock_exclusively(fd) &&
            ::lstat(path.c_str(), &named) == 0 && same_file(opened, named))
            ::unlink(path.c_str());
        ::close(fd);
    }
}

Result<Sibling> create_sibling(const std::string& resolved,
                               const std::optional<std::string>& permissions_from) {
    const fs::path replaced = resolved;
    struct stat existing {};
    const bool replacing = ::stat(replaced.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    // A new file gets its final mode at creation, narrowed by the umask as the system does. A
    // replaced file's mode is set once its owner is: until then only this user may open it.
    mode_t mode = replacing ? 0600 : 0666;
    struct stat source {};
    if (!replacing && permissions_from && ::stat(permissions_from->c_str(), &source) == 0 &&
        S_ISREG(source.st_mode))
        mode = source.st_mode & 0777;
    for (int attempt = 0; attempt < sibling_attempts; ++attempt) {
        const std::string staged =
            (folder_of(replaced) / sibling_file_name(replaced.filename().string())).string();
        const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return fail(error_text(errno));
        }
        // Another writer's clean-up may have taken the new file between its creation and the
        // lock: then the name no longer holds it, and another name is tried.
        struct stat opened {
        }, named{};
        if (!lock_exclusively(fd) || ::fstat(fd, &opened) != 0 ||
            ::lstat(staged.c_str(), &named) != 0 || !same_file(opened, named)) {
            ::close(fd);
            continue;
        }
        if (replacing) {
            // Where the process may: root writing over a user's file leaves it theirs. Else
            // the new file stays this user's, as a copy this user made would.
            [[maybe_unused]] const int owned = ::fchown(fd, existing.st_uid, existing.st_gid);
            ::fchmod(fd, existing.st_mode & 0777);
        }
        return Sibling{replaced.string(), staged, fd};
    }
    return fail("no unused file name found");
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

Status sync(std::intptr_t handle) {
    if (::fsync(descriptor(handle)) != 0)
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
