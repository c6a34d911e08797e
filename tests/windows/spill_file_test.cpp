/*
 * Tests SpillFile, which holds appended byte pieces in a temporary file. append returns the offset
 * where each piece starts, and read fills a buffer from an offset or fails when the file ends
 * first. The last test points the temporary folder at a scratch folder to check the file's name,
 * that no other opener can reach it, and that nothing remains once it is closed, also after a
 * move.
 */
#include <numeric>

#include "platform/spill_file.h"
#include "windows_test_support.h"

namespace velloma::platform {
namespace {

using windows_test::names_in;
using windows_test::Scratch;
using windows_test::TempFolderOverride;

// The bytes count up from the seed and wrap at 256, since the element type is uint8_t: seed 9
// gives 9, 10, ..., 255, 0, 1, ...
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), seed);
    return bytes;
}

TEST(SpillFile, GivesBackEveryPieceAtTheOffsetItWasWrittenAt) {
    auto file = SpillFile::create();
    ASSERT_TRUE(file) << file.error();
    const auto small = pattern(7, 1), large = pattern(3'000'001, 9), empty = pattern(0, 0);
    std::vector<std::uint64_t> starts;
    for (const auto* piece : {&small, &large, &empty, &small}) {
        auto at = file->append(*piece);
        ASSERT_TRUE(at) << at.error();
        starts.push_back(*at);
    }
    // 7 bytes land at 0, the large piece at 7, and its end is 7 + 3,000,001 = 3,000,008. The empty
    // piece adds nothing, so the second small piece also starts at 3,000,008.
    EXPECT_EQ(starts, (std::vector<std::uint64_t>{0, 7, 3'000'008, 3'000'008}));
    std::vector<std::uint8_t> back(large.size());
    ASSERT_TRUE(file->read(7, back));
    EXPECT_EQ(back, large);
    std::vector<std::uint8_t> tail(small.size());
    ASSERT_TRUE(file->read(3'000'008, tail));
    EXPECT_EQ(tail, small);
}

TEST(SpillFile, ReadingPastTheEndFails) {
    auto file = SpillFile::create();
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->append(pattern(10, 0)));
    std::vector<std::uint8_t> buffer(11);
    // Asking for 11 bytes when only 10 were written must fail instead of returning a partial
    // buffer.
    auto read = file->read(0, buffer);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "file ends early");
}

// Where the file system cannot drop an open file's name (wine's cannot), the name stays, but
// no other opener gets in; either way nothing is left once it is closed.
TEST(SpillFile, IsReachableByNoOtherOpenerAndLeavesNothingBehind) {
    Scratch scratch(L"spill ü");
    TempFolderOverride temp(scratch.path());
    {
        auto file = SpillFile::create();
        ASSERT_TRUE(file) << file.error();
        ASSERT_TRUE(file->append(pattern(4096, 3)));
        for (const std::wstring& name : names_in(scratch.path())) {
            SCOPED_TRACE(windows_test::utf8(std::wstring_view(name)));
            EXPECT_TRUE(name.starts_with(L"velloma-spill-"));
            // The open must be refused both without sharing and with full sharing.
            for (DWORD share :
                 {DWORD{0}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
                HANDLE other = ::CreateFileW((scratch.path() / name).c_str(), GENERIC_READ, share,
                                             nullptr, OPEN_EXISTING, 0, nullptr);
                EXPECT_EQ(other, INVALID_HANDLE_VALUE);
                if (other != INVALID_HANDLE_VALUE)
                    ::CloseHandle(other);
            }
        }
        // The moved-to object must still read the data, and the file must be gone once both
        // objects end with the block.
        auto moved = std::move(*file);
        std::vector<std::uint8_t> back(4096);
        ASSERT_TRUE(moved.read(0, back));
        EXPECT_EQ(back, pattern(4096, 3));
    }
    EXPECT_EQ(names_in(scratch.path()), std::vector<std::wstring>{});
}

}  // namespace
}  // namespace velloma::platform
