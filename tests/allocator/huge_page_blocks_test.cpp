#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr std::size_t mib = std::size_t{1} << 20;

// The VmFlags of the mapping that holds `address`, from /proc/self/smaps: a mapping's
// lines start with its range "from-to", in hexadecimal.
std::string mapping_flags(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        if (line.starts_with("VmFlags:")) {
            if (inside)
                return line;
            continue;
        }
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream range(line);
        if (std::isxdigit(static_cast<unsigned char>(line[0])) &&
            range >> std::hex >> from >> dash >> to && dash == '-')
            inside = at >= from && at < to;
    }
    return {};
}

// Large blocks are mappings of their own, which go back to the system when freed, even after
// a larger one was freed (the C library would then serve blocks up to that size from its
// heaps, and keep them).
TEST(HugePageBlocks, LargeBlocksAreAdvisedForHugePagesAndGoBackWhenFreed) {
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage"))
        GTEST_SKIP() << "this kernel has no transparent huge pages";
    struct Case {
        const char* how;
        std::size_t size;
        bool huge;
    };
    void* volatile larger = std::malloc(24 * mib);  // volatile: not elided
    std::free(larger);
    for (const Case& c : {Case{"malloc", 64 * mib, true}, Case{"calloc", 64 * mib, true},
                          Case{"aligned", 64 * mib, true}, Case{"malloc", 4 * mib, true},
                          Case{"calloc", 12 * mib, true}, Case{"malloc", 256 * 1024, false}}) {
        void* block = nullptr;
        if (std::string(c.how) == "calloc")
            block = std::calloc(c.size, 1);
        else if (std::string(c.how) == "aligned")
            ASSERT_EQ(posix_memalign(&block, 4096, c.size), 0);
        else
            block = std::malloc(c.size);
        ASSERT_NE(block, nullptr);
        // The middle of a large block lies inside a whole huge page.
        const auto* middle = static_cast<const std::uint8_t*>(block) + c.size / 2;
        const std::string flags = mapping_flags(middle);
        ASSERT_FALSE(flags.empty()) << c.how;
        EXPECT_EQ(flags.find(" hg") != std::string::npos, c.huge) << c.how << ": " << flags;
        std::free(block);
        if (c.huge) {
            EXPECT_EQ(mapping_flags(middle), "") << c.how << " " << c.size << " stayed mapped";
        }
    }
}

// The entry points keep the C library's contract: zeroed calloc, bytes kept across realloc,
// alignment, refusals, and errno untouched on success.
TEST(HugePageBlocks, EntryPointsKeepTheAllocatorsContract) {
    auto* zeroed = static_cast<std::uint8_t*>(std::calloc(96, mib));
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(std::count(zeroed, zeroed + 96 * mib, 0), std::ptrdiff_t(96 * mib));
    std::free(zeroed);

    auto* grown = static_cast<std::uint8_t*>(std::malloc(3 * mib));
    ASSERT_NE(grown, nullptr);
    std::memset(grown, 0xAB, 3 * mib);
    grown = static_cast<std::uint8_t*>(std::realloc(grown, 96 * mib));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::count(grown, grown + 3 * mib, 0xAB), std::ptrdiff_t(3 * mib));
    std::free(grown);

    void* aligned = nullptr;
    ASSERT_EQ(posix_memalign(&aligned, 1 << 16, 8 * mib), 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % (1 << 16), 0u);
    std::free(aligned);
    EXPECT_EQ(posix_memalign(&aligned, 24, 64), EINVAL);

    errno = EDOM;
    void* block = std::malloc(64 * mib);
    EXPECT_EQ(errno, EDOM);
    std::free(block);
    volatile std::size_t too_much = SIZE_MAX / 2;
    EXPECT_EQ(std::calloc(too_much, 4), nullptr);
    EXPECT_EQ(std::malloc(too_much * 2), nullptr);
}

}  // namespace
