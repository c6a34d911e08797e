/*
 * Takes an exclusive, non-blocking flock on a folder and returns the descriptor as the lock
 * handle. unlock_folder closes that descriptor, which releases the lock.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/folder_lock.h"

namespace velloma::platform {

std::intptr_t lock_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return no_folder_lock;
    // LOCK_NB makes a lock already held elsewhere fail at once instead of waiting for it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return no_folder_lock;
    }
    return fd;
}

void unlock_folder(std::intptr_t lock) noexcept {
    if (lock >= 0)
        ::close(static_cast<int>(lock));
}

}  // namespace velloma::platform
