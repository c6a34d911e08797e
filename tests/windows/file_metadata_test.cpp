/*
 * Tests file_metadata and read_whole_file on real files with non-ASCII names. It checks length,
 * kind, identity and a modification time set through the system, and that hard links share one
 * identity. It also checks that failure texts match between the two calls, and that a file another
 * handle holds open for writing can still be read.
 */
#include "platform/file_metadata.h"
#include "windows_test_support.h"

namespace velloma::platform {
namespace {

using windows_test::Scratch;
using windows_test::utf8;
using windows_test::write_file;

TEST(FileMetadata, TellsLengthKindIdentityAndModificationTime) {
    Scratch scratch(L"метаданные é");
    const auto file = scratch / L"файл ü.pdf";
    ASSERT_TRUE(write_file(file, std::string(12345, 'x')));
    // 2024-02-29 12:34:56.1234567 UTC, as a FILETIME.
    const std::int64_t when_ns = 1'709'210'096'123'456'700;
    // FILETIME counts 100 ns ticks from its own epoch, so the nanoseconds are divided by 100 and
    // the tick count between that epoch and the Unix epoch is added. when_ns ends in 700, so the
    // 17'092'100'961'234'567 ticks lose nothing, and modified_ns must come back exact.
    const std::uint64_t ticks = std::uint64_t(when_ns / 100) + 116'444'736'000'000'000ull;
    // The low 32 bits of the tick count, then the high 32 bits.
    const FILETIME written{DWORD(ticks), DWORD(ticks >> 32)};
    HANDLE handle =
        ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(::SetFileTime(handle, nullptr, nullptr, &written));
    ::CloseHandle(handle);

    auto m = file_metadata(utf8(file));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->length, 12345u);
    EXPECT_FALSE(m->is_directory);
    EXPECT_EQ(m->modified_ns, when_ns);

    auto folder = file_metadata(scratch.utf8_path());
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_TRUE(folder->is_directory);
    // The folder and the file sit on one volume yet must differ in identity.
    EXPECT_NE(folder->identity.inode, m->identity.inode);
}

TEST(FileMetadata, TwoNamesOfOneFileShareTheIdentityAndOthersDoNot) {
    Scratch scratch;
    const auto file = scratch / L"one.pdf";
    const auto other = scratch / L"other.pdf";
    ASSERT_TRUE(write_file(file, "same"));
    ASSERT_TRUE(write_file(other, "same"));
    ASSERT_TRUE(::CreateHardLinkW((scratch / L"второе имя.pdf").c_str(), file.c_str(), nullptr));
    auto a = file_metadata(utf8(file));
    auto b = file_metadata(utf8(scratch / L"второе имя.pdf"));
    auto c = file_metadata(utf8(other));
    ASSERT_TRUE(a && b && c);
    // The hard link is one file under two names, so the two records match. other.pdf has the same
    // bytes on the same device but its own inode.
    EXPECT_TRUE(same_file_version(*a, *b));
    EXPECT_EQ(a->identity.device, c->identity.device);
    EXPECT_NE(a->identity.inode, c->identity.inode);
}

TEST(FileMetadata, MissingFilesAndNulCharactersFailWithReadableTexts) {
    Scratch scratch;
    // A missing file, and a file under a missing folder, give two different system errors; in each
    // case read_whole_file must fail with the very text that file_metadata gives.
    for (const std::string& path : {utf8(scratch / L"нет.pdf"), utf8(scratch / L"нет\\x.pdf")}) {
        auto m = file_metadata(path);
        ASSERT_FALSE(m);
        EXPECT_TRUE(windows_test::is_valid_utf8(m.error())) << m.error();
        auto bytes = read_whole_file(path);
        ASSERT_FALSE(bytes);
        EXPECT_EQ(bytes.error(), m.error());
    }
    // The length 4 keeps the NUL inside the string, where a wide path would otherwise end.
    const std::string nul = scratch.utf8_path() + std::string("\\a\0b", 4);
    EXPECT_EQ(file_metadata(nul).error(), "path contains a NUL character");
    EXPECT_EQ(read_whole_file(nul).error(), "path contains a NUL character");
}

TEST(ReadWholeFile, ReadsEveryByteEvenWhileAnotherProgramWritesTheFile) {
    Scratch scratch(L"чтение");
    for (std::size_t size :
         {std::size_t(0), std::size_t(1), std::size_t(4096), std::size_t(3'000'001)}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = char(i * 7);
        const auto file = scratch / L"данные.bin";
        ASSERT_TRUE(write_file(file, bytes));
        // Held open for writing elsewhere, sharing reads: as a POSIX reader would, it still reads.
        HANDLE writer = ::CreateFileW(file.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        // Called while the writer handle is open: that handle has write access, so the read's own
        // open succeeds only if it shares writing.
        auto read = read_whole_file(utf8(file));
        ::CloseHandle(writer);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(std::string(read->begin(), read->end()), bytes) << size;
    }
}

}  // namespace
}  // namespace velloma::platform
