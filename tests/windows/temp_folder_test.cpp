/*
 * Tests where temporary data goes, with TMP and TEMP redirected by TempFolderOverride. temp_root
 * must return the redirected folder with its non-ASCII name unchanged. private_temp_folder creates
 * a named subfolder, and any missing parents, once, then returns the same folder later. It refuses
 * a file or a directory link in that place. With an overlong TMP, both private_temp_folder and
 * SpillFile::create must fail with no_temp_folder_text and leave nothing in the current folder.
 */
#include "platform/private_temp_folder.h"
#include "platform/spill_file.h"
#include "windows_test_support.h"

namespace velloma::platform {
namespace {

using windows_test::Scratch;
using windows_test::TempFolderOverride;
using windows_test::utf8;
using windows_test::write_file;

TEST(TempRoot, IsTheFolderTheSystemGivesWithNonAsciiNamesIntact) {
    Scratch scratch(L"Temp Пользователь é");
    TempFolderOverride temp(scratch.path());
    // The whole Result is compared, so an error or any change to the Cyrillic or accented
    // characters fails the check.
    EXPECT_EQ(temp_root(), Result<std::filesystem::path>(scratch.path()));
}

// The system gives no temporary folder for a TMP longer than it allows: nothing of ours may
// then land in the current folder instead.
TEST(PrivateTempFolder, FailsWithAClearTextWhenTheSystemGivesNoTemporaryFolder) {
    Scratch scratch;
    const std::filesystem::path before = std::filesystem::current_path();
    // The current folder becomes the scratch folder, so anything written to a relative path would
    // show up in the check at the end.
    std::filesystem::current_path(scratch.path());
    {
        // The TMP value is the scratch path plus 300 Cyrillic characters, beyond what the system
        // accepts as a temporary folder.
        TempFolderOverride temp(scratch / std::wstring(300, L'д'));
        for (const char* name : {"velloma-ocr", "velloma-updates"}) {
            // Both names must fail the same way; the streamed path is printed only when a call
            // wrongly succeeds.
            auto folder = private_temp_folder(name);
            EXPECT_FALSE(folder) << utf8(*folder);
            if (!folder) {
                EXPECT_TRUE(folder.error().starts_with(no_temp_folder_text)) << folder.error();
                EXPECT_TRUE(windows_test::is_valid_utf8(folder.error())) << folder.error();
            }
        }
        auto spill = SpillFile::create();
        ASSERT_FALSE(spill);
        EXPECT_TRUE(spill.error().starts_with(no_temp_folder_text)) << spill.error();
    }
    // Restored before the check, and before Scratch's destructor, which cannot remove a folder
    // that is still the process's current folder.
    std::filesystem::current_path(before);
    EXPECT_TRUE(windows_test::names_in(scratch.path()).empty());
}

TEST(PrivateTempFolder, IsMadeOnceInsideTheTemporaryFolderAndFoundAgain) {
    Scratch scratch(L"Temp ü");
    TempFolderOverride temp(scratch.path());
    auto first = private_temp_folder("velloma-ocr");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, scratch / L"velloma-ocr");
    EXPECT_TRUE(std::filesystem::is_directory(*first));
    // A file placed inside must survive the second call, showing that the existing folder is
    // reused rather than made again.
    ASSERT_TRUE(write_file(*first / L"kept", "x"));
    auto again = private_temp_folder("velloma-ocr");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *first);
    EXPECT_TRUE(std::filesystem::exists(*first / L"kept"));
}

TEST(PrivateTempFolder, MakesAMissingTemporaryFolderFirst) {
    Scratch scratch;
    // Two folder levels of the temporary path are missing and must be created before the
    // subfolder.
    TempFolderOverride temp(scratch / L"not yet\\made");
    auto folder = private_temp_folder("velloma-updates");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_TRUE(std::filesystem::is_directory(scratch / L"not yet\\made\\velloma-updates"));
}

TEST(PrivateTempFolder, RefusesAFileOrAJunctionInItsPlace) {
    Scratch scratch(L"Temp ё");
    TempFolderOverride temp(scratch.path());
    // A plain file takes the subfolder's name, so the call must refuse it instead of using or
    // replacing it.
    ASSERT_TRUE(write_file(scratch / L"velloma-ocr", "planted"));
    auto file = private_temp_folder("velloma-ocr");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), utf8(scratch / L"velloma-ocr") + " is not a folder");

    std::filesystem::create_directories(scratch / L"elsewhere");
    // Creating a directory symbolic link can need privileges, so the rest is skipped when it
    // fails.
    if (!::CreateSymbolicLinkW(
            (scratch / L"velloma-ocr-pages").c_str(), (scratch / L"elsewhere").c_str(),
            SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "no folder links here: " << ::GetLastError();
    // Wine makes the link a POSIX one, which it does not list as a link.
    WIN32_FIND_DATAW entry;
    const HANDLE search = ::FindFirstFileW((scratch / L"velloma-ocr-pages").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE)
        ::FindClose(search);
    // Skipped unless the system lists the entry with the reparse-point attribute, since only then
    // is there a link to refuse.
    if (search == INVALID_HANDLE_VALUE ||
        (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        GTEST_SKIP() << "this system does not show the link as a link";
    // The link to an existing folder is refused with the same text as the file.
    auto link = private_temp_folder("velloma-ocr-pages");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error(), utf8(scratch / L"velloma-ocr-pages") + " is not a folder");
}

}  // namespace
}  // namespace velloma::platform
