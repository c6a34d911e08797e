// Linked into the programs on Linux in place of the C library's own malloc entry points. Every
// block still comes from the C library's allocator, which maps each block of 2 MiB or more on
// its own; such a block is also marked for transparent huge pages before anyone touches it.
// On machines where a page fault costs tens of microseconds, first touching a fresh image
// buffer in 4 KiB pages costs more than decoding and encoding it, and libjpeg, QPDF and the
// renderer allocate such buffers themselves, so only the allocator can reach them all. Blocks
// inside the allocator's heaps are left alone: marked memory stays huge after the block is
// freed, so a few small blocks later placed there would keep whole 2 MiB pages from going back.
#include <malloc.h>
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

// The C library keeps a block's size and flags in the word before it; this flag marks a block
// mapped on its own, whose mapping goes back to the system when the block is freed.
bool mapped_on_its_own(const void* block) {
    constexpr std::size_t is_mmapped = 0x2;
    return (static_cast<const std::size_t*>(block)[-1] & is_mmapped) != 0;
}

// Advises the whole huge pages inside the block; the advice changes how pages are backed,
// never what they hold, so reused memory is unharmed.
void* with_huge_pages(void* block, std::size_t size) {
    if (block == nullptr || size < huge_page || !mapped_on_its_own(block))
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

// Before main: blocks of 2 MiB or more get mappings of their own, which go back to the system
// when freed, and a heap gives back what lies free above its top beyond 4 MiB. Left alone, the
// C library raises both limits to the largest block freed so far (up to 32 and 64 MiB), and
// each of its per-thread heaps keeps that much for good: the desktop program, idle after a
// long run of jobs, held 400 MB it did not use.
__attribute__((constructor)) void give_large_blocks_back() {
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(huge_page));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * huge_page));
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
