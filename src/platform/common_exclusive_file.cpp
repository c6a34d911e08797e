/*
 * Gives ExclusiveFile sole ownership of its handle: a move takes the handle and leaves -1 behind,
 * and assignment or destruction first closes whatever handle the object holds.
 */
#include <utility>

#include "platform/exclusive_file.h"

namespace velloma::platform {

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

ExclusiveFile& ExclusiveFile::operator=(ExclusiveFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

ExclusiveFile::~ExclusiveFile() {
    close();
}

}  // namespace velloma::platform
