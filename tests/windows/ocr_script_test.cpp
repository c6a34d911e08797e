/*
 * Tests two file-writing steps under non-ASCII names, each in its own Scratch folder.
 * write_new_file makes a file only when none exists and otherwise fails with a UTF-8 text, leaving
 * the old content. ensure_ocr_script puts the recogniser's script into a folder and returns its
 * path. Afterwards the file must hold exactly the script's bytes, whatever was there before. A
 * folder under the script's name makes it fail with a prefixed system text.
 */
#include "ocr/new_file.h"
#include "ocr/ocr_recogniser.h"
#include "ocr/ocr_runner.h"
#include "ocr/ocr_scripts.h"
#include "windows_test_support.h"

namespace velloma {
namespace {

using windows_test::names_in;
using windows_test::read_file;
using windows_test::Scratch;
using windows_test::write_file;

TEST(NewFile, WritesANewFileUnderANonAsciiNameAndNeverOverAnExistingOne) {
    Scratch scratch;
    const auto path = scratch / L"скрипт é.ps1";
    auto written = write_new_file(path, "first");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file(path), "first");

    // The second write must be refused, not overwrite, so the file still reads "first" below.
    auto again = write_new_file(path, "second");
    ASSERT_FALSE(again);
    EXPECT_TRUE(windows_test::is_valid_utf8(again.error())) << again.error();
    EXPECT_EQ(read_file(path), "first");
}

TEST(OcrScript, IsWrittenByteForByteWhenMissingChangedOrCutShortAndLeftWhenEqual) {
    const OcrRecogniser recogniser = windows_ocr_recogniser();
    ASSERT_EQ(recogniser.script, windows_ocr_ps1_script());
    const std::string script(recogniser.script);
    // Five starting states: no file, other content, the first 99 bytes, the script plus a newline,
    // and the exact script.
    for (const std::string& before :
         {std::string(), std::string("changed"), script.substr(0, 99), script + "\n", script}) {
        Scratch scratch(L"velloma-ocr é");
        const auto on_disk = scratch / L"windows_ocr.ps1";
        // An empty `before` stands for the missing file, so nothing is written first.
        if (!before.empty()) {
            ASSERT_TRUE(write_file(on_disk, before));
        }
        auto ensured = ensure_ocr_script(scratch.path(), recogniser);
        ASSERT_TRUE(ensured) << ensured.error();
        EXPECT_EQ(*ensured, on_disk);
        EXPECT_EQ(read_file(on_disk), script);
        // Nothing left beside it: the staged copy was renamed.
        EXPECT_EQ(names_in(scratch.path()), std::vector<std::wstring>{L"windows_ocr.ps1"});
    }
}

TEST(OcrScript, AFolderWhereTheScriptGoesFailsWithTheSystemsText) {
    Scratch scratch;
    // A directory under the script's own name makes any write there fail, so the system's reason
    // reaches the error text.
    std::filesystem::create_directories(scratch / L"windows_ocr.ps1");
    auto ensured = ensure_ocr_script(scratch.path(), windows_ocr_recogniser());
    ASSERT_FALSE(ensured);
    EXPECT_TRUE(ensured.error().starts_with("Failed to write OCR script: ")) << ensured.error();
    EXPECT_TRUE(windows_test::is_valid_utf8(ensured.error())) << ensured.error();
}

}  // namespace
}  // namespace velloma
