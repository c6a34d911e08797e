/*
 * Exercises the Windows atomic file writer, which puts content into a sibling file beside the
 * target and then moves it over the target on commit. The tests cover non-ASCII names and folders,
 * clean-up of siblings left by a killed run, and refusal of device names, folders and read-only
 * targets. They also cover two writers on one target, a target held open by another program, and
 * attributes kept across a replace. AtomicFile is driven as create, write, an optional finish,
 * then commit, while replace_file does the whole write in one call. Each test makes its own
 * Scratch folder, so listing its names shows any leftover sibling.
 */
#include <algorithm>
#include <optional>

#include "platform/atomic_file.h"
#include "windows_test_support.h"

namespace velloma::platform {
namespace {

using windows_test::from_utf8;
using windows_test::names_in;
using windows_test::read_file;
using windows_test::Scratch;
using windows_test::utf8;
using windows_test::write_file;

// One target to write. The what field describes the case, but the generated test names use the
// case index instead.
struct TargetCase {
    const char* what;
    const wchar_t* folder;  // under the scratch folder, "" for the scratch folder itself
    const wchar_t* name;
};

// Paths cross between UTF-8 strings and wide Windows names, so the cases cover accents, Cyrillic,
// CJK, and a character outside the basic plane that takes a surrogate pair in UTF-16.
const TargetCase target_cases[] = {
    {"plain name", L"", L"out.pdf"},
    {"accented name", L"", L"résumé ü.pdf"},
    {"Cyrillic name", L"", L"отчёт.pdf"},
    {"CJK name", L"", L"文件.pdf"},
    {"name outside the basic plane", L"", L"\U0001F600 smile.pdf"},
    {"accented folder", L"dossier é", L"out.pdf"},
    {"Cyrillic folder and name", L"папка", L"файл.pdf"},
};

// The case's folder, made under the scratch folder.
std::filesystem::path made_folder(const Scratch& scratch, const TargetCase& c) {
    // An empty folder leaves the scratch folder itself, and create_directories on a folder that
    // already exists returns without error.
    const std::filesystem::path folder = scratch.path() / c.folder;
    std::filesystem::create_directories(folder);
    return folder;
}

// The fixture has no state of its own and only lets TEST_P run once per TargetCase.
class AtomicTargets : public testing::TestWithParam<TargetCase> {};

TEST_P(AtomicTargets, ReplacesTheFileUnderItsOwnNameAndLeavesNoSibling) {
    const TargetCase& c = GetParam();
    Scratch scratch;
    const std::filesystem::path folder = made_folder(scratch, c);
    const std::filesystem::path target = folder / c.name;
    // The target already exists, so the test checks that old content is replaced and not merely
    // that a new file is created.
    ASSERT_TRUE(write_file(target, "old"));

    auto replaced = replace_file(utf8(target), "new bytes");
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(read_file(target), "new bytes");
    // Exactly one name left means the staged sibling did not stay beside the target.
    EXPECT_EQ(names_in(folder), std::vector<std::wstring>{c.name});
}

TEST_P(AtomicTargets, RemovesSiblingsThatAKilledWriterLeft) {
    const TargetCase& c = GetParam();
    Scratch scratch;
    const std::filesystem::path folder = made_folder(scratch, c);
    const std::filesystem::path target = folder / c.name;
    // Closed, so no writer holds it: what a killed run leaves.
    const std::string abandoned = sibling_file_name(utf8(std::wstring_view(c.name)));
    // Clean-up can only match the stale file if it is recognised as this target's sibling, so the
    // test stops early if it is not.
    ASSERT_TRUE(is_sibling_file_name(abandoned, utf8(std::wstring_view(c.name))));
    ASSERT_TRUE(write_file(folder / from_utf8(abandoned), "stale"));

    auto replaced = replace_file(utf8(target), "fresh");
    ASSERT_TRUE(replaced) << replaced.error();
    // The write must remove the stale sibling as well as write the target.
    EXPECT_EQ(names_in(folder), std::vector<std::wstring>{c.name});
}

// gtest names allow only ASCII letters, digits and underscores, which the case names are not, so
// the index is used.
INSTANTIATE_TEST_SUITE_P(Names, AtomicTargets, testing::ValuesIn(target_cases),
                         [](const auto& info) { return std::to_string(info.index); });

// Devices answer to these names in every folder; writing "to" one loses the bytes.
const wchar_t* const device_names[] = {L"NUL",     L"nul",     L"CON",    L"PRN",
                                       L"AUX.txt", L"NUL.pdf", L"COM1",   L"com9.pdf",
                                       L"LPT1",    L"CON ",    L"CONIN$", L"conout$"};

TEST(AtomicFile, RefusesReservedDeviceNamesAsTheSystemsFormRefusesDevices) {
    Scratch scratch;
    for (const wchar_t* name : device_names) {
        // Each name is tried bare and joined to the scratch folder. Both forms must fail in create
        // with the same message and also fail check_replaceable.
        for (const std::string& target : {utf8(std::wstring_view(name)), utf8(scratch / name)}) {
            SCOPED_TRACE(target);
            auto file = AtomicFile::create(target);
            ASSERT_FALSE(file);
            EXPECT_NE(file.error().find("is not a regular file"), std::string::npos)
                << file.error();
            EXPECT_FALSE(check_replaceable(target));
        }
    }
    // An empty folder shows that no refusal left a staged sibling behind.
    EXPECT_TRUE(names_in(scratch.path()).empty());
}

TEST(AtomicFile, RefusesAFolderAndAcceptsNamesThatOnlyStartLikeADevice) {
    Scratch scratch;
    std::filesystem::create_directories(scratch / L"folder");
    auto folder = AtomicFile::create(utf8(scratch / L"folder"));
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().find("is not a regular file"), std::string::npos);
    // These names only begin like device names, so they are ordinary files and must be written.
    for (const wchar_t* name : {L"NULL.pdf", L"console.pdf", L"COM10", L"LPT0x", L"aux-notes"}) {
        auto written = replace_file(utf8(scratch / name), "x");
        EXPECT_TRUE(written) << utf8(std::wstring_view(name)) << ": " << written.error();
    }
}

TEST(AtomicFile, TwoWritersOfOneTargetKeepTheirSiblingsAndTheLastCommitWins) {
    Scratch scratch;
    const std::string target = utf8(scratch / L"shared é.pdf");
    auto first = AtomicFile::create(target);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->write("first"));
    // finish runs before the second writer exists, so the first sibling is complete but not yet
    // committed.
    ASSERT_TRUE(first->finish());
    // The second writer's clean-up must not take the first's live sibling for abandoned.
    auto second = AtomicFile::create(target);
    ASSERT_TRUE(second) << second.error();
    // This is checked after the second create ran its clean-up: the first sibling and its bytes
    // are still there.
    EXPECT_TRUE(std::filesystem::exists(from_utf8(first->staged_path())));
    EXPECT_EQ(read_file(from_utf8(first->staged_path())), "first");
    ASSERT_TRUE(second->write("second"));

    auto committed = first->commit();
    ASSERT_TRUE(committed) << committed.error();
    // The second commit lands last, so its bytes win, and a single name left means neither sibling
    // remains.
    committed = second->commit();
    ASSERT_TRUE(committed) << committed.error();
    EXPECT_EQ(read_file(from_utf8(target)), "second");
    EXPECT_EQ(names_in(scratch.path()).size(), 1u);
}

TEST(AtomicFile, ATargetHeldOpenWithoutSharingStaysAsItWasAndTheErrorIsReadable) {
    Scratch scratch;
    const auto target = scratch / L"held ё.pdf";
    ASSERT_TRUE(write_file(target, "kept"));
    // Another program reading it, without letting it be deleted or renamed over.
    HANDLE reader = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    {
        // The block ends before the reader is closed, so the AtomicFile is gone by the time the
        // folder is listed.
        auto file = AtomicFile::create(utf8(target));
        ASSERT_TRUE(file) << file.error();
        ASSERT_TRUE(file->write("lost"));
        // The reader shares only reading, which blocks renaming over or deleting the file. Commit
        // must therefore fail, with a non-empty error that is still valid UTF-8.
        auto committed = file->commit();
        ASSERT_FALSE(committed);
        EXPECT_FALSE(committed.error().empty());
        EXPECT_TRUE(windows_test::is_valid_utf8(committed.error())) << committed.error();
    }
    ::CloseHandle(reader);
    EXPECT_EQ(read_file(target), "kept");
    EXPECT_EQ(names_in(scratch.path()), std::vector<std::wstring>{L"held ё.pdf"});
}

// Returns INVALID_FILE_ATTRIBUTES when the path cannot be queried.
DWORD attributes_of(const std::filesystem::path& path) {
    return ::GetFileAttributesW(path.c_str());
}

// What the user set on a file stays set when its content is replaced.
TEST(AtomicFile, AReplacedTargetKeepsItsHiddenSystemAndIndexingAttributes) {
    // Each case sets the bits on a fresh target and expects the same bits set after the replace.
    const DWORD kept_cases[] = {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM,
                                FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED};
    for (const DWORD kept : kept_cases) {
        SCOPED_TRACE(kept);
        Scratch scratch;
        const auto target = scratch / L"скрытый.pdf";
        ASSERT_TRUE(write_file(target, "old"));
        ASSERT_TRUE(::SetFileAttributesW(target.c_str(), kept));
        if ((attributes_of(target) & kept) != kept)
            continue;  // not kept by this file system (wine keeps no indexing attribute)
        auto replaced = replace_file(utf8(target), "new");
        ASSERT_TRUE(replaced) << replaced.error();
        EXPECT_EQ(read_file(target), "new");
        // Only the kept bits are compared, so other attribute bits the file gains do not fail the
        // test.
        EXPECT_EQ(attributes_of(target) & kept, kept) << attributes_of(target);
        EXPECT_EQ(names_in(scratch.path()), std::vector<std::wstring>{L"скрытый.pdf"});
    }
}

// Read-only says the file is not to be changed; the system's own rename refuses it too.
TEST(AtomicFile, RefusesAReadOnlyTargetBeforeAnyWriteAndLeavesItAsItWas) {
    Scratch scratch;
    const auto target = scratch / L"только чтение.pdf";
    ASSERT_TRUE(write_file(target, "kept"));
    ASSERT_TRUE(::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
    // All three entry points must fail with this same message and leave the file untouched.
    const std::string expected = utf8(target) + " is read-only";
    auto checked = check_replaceable(utf8(target));
    EXPECT_FALSE(checked);
    if (!checked) {
        EXPECT_EQ(checked.error(), expected);
    }
    {
        auto file = AtomicFile::create(utf8(target));
        // On an unexpected success, the failure message shows the staged path that was made.
        EXPECT_FALSE(file) << file->staged_path();
        if (!file) {
            EXPECT_EQ(file.error(), expected);
        }
    }
    auto written = replace_file(utf8(target), "lost");
    EXPECT_FALSE(written);
    if (!written) {
        EXPECT_EQ(written.error(), expected);
    }
    EXPECT_EQ(read_file(target), "kept");
    // The read-only bit is still set, so no step cleared it in order to force the write.
    EXPECT_NE(attributes_of(target) & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_EQ(names_in(scratch.path()), std::vector<std::wstring>{L"только чтение.pdf"});
    ::SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(AtomicFile, TheFinishedSiblingCanBeReadBackBeforeTheCommit) {
    Scratch scratch;
    auto file = AtomicFile::create(utf8(scratch / L"read back.pdf"));
    ASSERT_TRUE(file) << file.error();
    // A 200000-byte body checks that after finish every byte can be read from the staged sibling
    // by path, while the AtomicFile is still open and uncommitted.
    ASSERT_TRUE(file->write(std::string(200000, 'z')));
    ASSERT_TRUE(file->finish());
    EXPECT_EQ(read_file(from_utf8(file->staged_path())), std::string(200000, 'z'));
}

}  // namespace
}  // namespace velloma::platform
