/*
 * Resizes byte buffers. On Linux, when a buffer of 16 MiB or more has to grow past its capacity,
 * it is reserved first, and the 2 MiB-aligned span inside it is advised as huge pages before
 * resize touches the memory.
 */
#include "pdf/compress/large_buffer.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace velloma {

void resize_large(std::vector<std::uint8_t>& buffer, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t huge = std::size_t{2} << 20;
    if (size >= 8 * huge && buffer.capacity() < size) {
        buffer.reserve(size);
        const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
        // Rounds the start up and the end down, so only whole huge pages inside the buffer are
        // advised.
        const std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
        const std::uintptr_t last = (start + size) & ~(huge - 1);
        if (last > first)
            madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#endif
    buffer.resize(size);
}

}  // namespace velloma
