// Linked into the programs on Linux in place of the C library's own malloc entry points. Every
// block still comes from the C library's allocator; a block of 2 MiB or more is also marked
// for transparent huge pages before anyone touches it. On machines where a page fault costs
// tens of microseconds, first touching a fresh image buffer in 4 KiB pages costs more than
// decoding and encoding it, and libjpeg, QPDF and the renderer allocate such buffers
// themselves, so only the allocator can reach them all.
#include <sys/mman.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

constexpr std::uintptr_t huge_page = std::uintptr_t{2} << 20;

// Advises the whole huge pages inside the block; the advice changes how pages are backed,
// never what they hold, so reused memory is unharmed.
void* with_huge_pages(void* block, std::size_t size) {
    if (block == nullptr || size < huge_page)
        return block;
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + huge_page - 1) & ~(huge_page - 1);
    const std::uintptr_t last = (start + size) & ~(huge_page - 1);
    if (last > first) {
        const int saved = errno;  // a successful malloc leaves errno alone
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
        errno = saved;
    }
    return block;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) noexcept {
    return with_huge_pages(__libc_malloc(size), size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
    std::size_t total = 0;
    void* block = __libc_calloc(count, size);
    return __builtin_mul_overflow(count, size, &total) ? block : with_huge_pages(block, total);
}

void* realloc(void* block, std::size_t size) noexcept {
    return with_huge_pages(__libc_realloc(block, size), size);
}

void free(void* block) noexcept {
    __libc_free(block);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept {
    return with_huge_pages(__libc_memalign(alignment, size), size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
    return with_huge_pages(__libc_memalign(alignment, size), size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
    // The C library's own checks: a power of two that is a multiple of the pointer size.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
        return EINVAL;
    const int saved = errno;
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) {
        errno = saved;
        return ENOMEM;
    }
    *out = with_huge_pages(block, size);
    return 0;
}

}  // extern "C"
