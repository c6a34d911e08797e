/*
 * Moves a SpillFile's handle and size to the new owner and leaves -1 in the old one, so only the
 * owner closes the handle, on assignment or destruction.
 */
#include "platform/spill_file.h"

namespace velloma::platform {

SpillFile::SpillFile(SpillFile&& other) noexcept : handle_(other.handle_), size_(other.size_) {
    other.handle_ = -1;
}

SpillFile& SpillFile::operator=(SpillFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        size_ = other.size_;
        other.handle_ = -1;
    }
    return *this;
}

SpillFile::~SpillFile() {
    close();
}

}  // namespace velloma::platform
