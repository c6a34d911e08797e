#include "pdf/compress/large_buffer.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace velloma {

#if defined(__linux__) && defined(MADV_HUGEPAGE)
namespace {

constexpr std::size_t huge = std::size_t{2} << 20;

// The kernel clears every fresh page on first touch, one thread at a time: for a buffer of
// hundreds of megabytes that clearing takes longer than the image work. Faulting disjoint
// parts in from several threads at once spreads it over the cores. Kernels without
// MADV_POPULATE_WRITE refuse it, and the pages are then faulted in as they are written.
void populate_in_parallel(std::uintptr_t first, std::uintptr_t last) {
#if defined(MADV_POPULATE_WRITE)
    constexpr std::size_t per_thread = 16 * huge;
    const std::size_t length = last - first;
    const std::size_t parts = std::min<std::size_t>(
        std::max(1u, std::thread::hardware_concurrency()), (length + per_thread - 1) / per_thread);
    if (parts < 2)
        return;
    const std::size_t step = (length / parts + huge - 1) & ~(huge - 1);
    std::vector<std::jthread> workers;
    workers.reserve(parts);
    for (std::uintptr_t start = first; start < last; start += step) {
        const std::size_t size = std::min<std::size_t>(step, last - start);
        try {
            workers.emplace_back([start, size] {
                madvise(reinterpret_cast<void*>(start), size, MADV_POPULATE_WRITE);
            });
        } catch (const std::system_error&) {
            break;  // no thread to spare: the rest is faulted in as it is written
        }
    }
#else
    (void)first;
    (void)last;
#endif
}

}  // namespace
#endif

void resize_large(std::vector<std::uint8_t>& buffer, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size >= 8 * huge && buffer.capacity() < size) {
        buffer.reserve(size);
        const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
        const std::uintptr_t first = (start + huge - 1) & ~(huge - 1);
        const std::uintptr_t last = (start + size) & ~(huge - 1);
        if (last > first) {
            madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
            populate_in_parallel(first, last);
        }
    }
#endif
    buffer.resize(size);
}

}  // namespace velloma
