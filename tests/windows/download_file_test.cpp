/*
 * Tests the updater's download file and installer launch on scratch folders. Each DownloadFile is
 * created in a fresh subfolder of the given folder, written in pieces and closed, then either kept
 * or removed with its subfolder when it goes out of scope. Failures name their step in a UTF-8
 * text. open_installer is checked by copying the child program as the installer; when run with no
 * argument, the child leaves a .ran mark beside itself.
 */
#include <chrono>
#include <thread>

#include "commands/updater/download_file.h"
#include "commands/updater/installer_launch.h"
#include "windows_test_support.h"

namespace velloma::updater {
namespace {

using namespace std::chrono_literals;
using windows_test::names_in;
using windows_test::read_file;
using windows_test::Scratch;
using windows_test::utf8;

// The same file name is given twice, yet the two paths must differ, so each create makes its own
// subfolder directly under the scratch folder, which parent_path taken twice reaches.
TEST(DownloadFile, EachDownloadWritesItsOwnFileInAFolderOfItsOwn) {
    Scratch scratch(L"velloma-updates é");
    DownloadFile first, second;
    ASSERT_TRUE(first.create(scratch.path(), "Velloma Setup 1.4.0 ü.exe"));
    ASSERT_TRUE(second.create(scratch.path(), "Velloma Setup 1.4.0 ü.exe"));
    EXPECT_NE(first.path(), second.path());
    EXPECT_EQ(first.path().filename(), std::filesystem::path(L"Velloma Setup 1.4.0 ü.exe"));
    EXPECT_EQ(first.path().parent_path().parent_path(), scratch.path());
    ASSERT_TRUE(first.write("MZ first"));
    // A second write appends: the file reads back as the eight bytes of the first write followed
    // by the 300000 x's.
    ASSERT_TRUE(first.write(std::string(300000, 'x')));
    ASSERT_TRUE(second.write("MZ second"));
    ASSERT_TRUE(first.close());
    ASSERT_TRUE(second.close());
    EXPECT_EQ(read_file(first.path()), "MZ first" + std::string(300000, 'x'));
    EXPECT_EQ(read_file(second.path()), "MZ second");
}

TEST(DownloadFile, WhatIsNotKeptGoesWithItsFolderAndWhatIsKeptStays) {
    Scratch scratch;
    std::filesystem::path kept;
    {
        // dropped is never closed or kept, so its subfolder must vanish at the end of this scope;
        // only keeper's subfolder is left.
        DownloadFile dropped, keeper;
        ASSERT_TRUE(dropped.create(scratch.path(), "a.exe"));
        ASSERT_TRUE(dropped.write("partial"));
        ASSERT_TRUE(keeper.create(scratch.path(), "b.exe"));
        ASSERT_TRUE(keeper.write("whole"));
        ASSERT_TRUE(keeper.close());
        keeper.keep();
        kept = keeper.path();
    }
    EXPECT_EQ(names_in(scratch.path()), std::vector<std::wstring>{kept.parent_path().filename()});
    EXPECT_EQ(read_file(kept), "whole");
}

TEST(DownloadFile, FailuresCarryTheirStepAndTheSystemsTextInUtf8) {
    Scratch scratch;
    DownloadFile no_folder;
    // The parent folder does not exist, so create fails at its first step, making the subfolder.
    auto folder = no_folder.create(scratch / L"нет такой папки", "a.exe");
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with("Failed to create temp dir: ")) << folder.error();
    EXPECT_TRUE(windows_test::is_valid_utf8(folder.error())) << folder.error();

    DownloadFile bad_name;
    // Angle brackets are not allowed in Windows file names, so the failure comes at the file step
    // instead.
    auto file = bad_name.create(scratch.path(), "a<b>.exe");
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().starts_with("Failed to create file: ")) << file.error();
    EXPECT_TRUE(windows_test::is_valid_utf8(file.error())) << file.error();
}

// Wine's shell starts a program the way Windows does; what it cannot show is a real installer.
TEST(OpenInstaller, StartsTheFileWithItsDefaultActionAndDoesNotWait) {
    Scratch scratch(L"установщик é");
    const auto installer = scratch / L"Velloma Setup ü 1.4.0.exe";
    ASSERT_TRUE(std::filesystem::copy_file(windows_test::child_program(), installer));
    const auto mark = std::filesystem::path(installer.native() + L".ran");
    auto opened = open_installer(installer);
    ASSERT_TRUE(opened) << opened.error();
    // open_installer returns without waiting, so the mark is polled: up to 200 checks 50 ms apart,
    // about ten seconds.
    for (int i = 0; i < 200 && !std::filesystem::exists(mark); ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(std::filesystem::exists(mark));
}

TEST(OpenInstaller, AMissingFileFailsWithTheSystemsText) {
    Scratch scratch;
    auto opened = open_installer(scratch / L"нет.exe");
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().empty());
    EXPECT_TRUE(windows_test::is_valid_utf8(opened.error())) << opened.error();
}

}  // namespace
}  // namespace velloma::updater
