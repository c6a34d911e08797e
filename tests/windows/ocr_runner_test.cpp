#include "ocr/ocr_runner.h"
#include "ocr/ocr_recogniser.h"
#include "ocr/ocr_scripts.h"
#include "windows_test_support.h"

// Wine's powershell.exe is a stub that exits 0 and prints nothing, so an OCR "success" through
// it would prove nothing: these tests start the child program in PowerShell's place, with the
// real script written where the runner keeps it.
namespace velloma {
namespace {

using windows_test::read_file;
using windows_test::Scratch;
using windows_test::TempFolderOverride;
using windows_test::utf8;
using windows_test::write_file;

// Shared by every test through stand_in_command, a plain function that cannot capture.
std::string child_mode;  // what the stand-in recogniser does, set by each test

OcrCommand stand_in_command(const std::string& script, const std::string& image) {
    if (child_mode == "ocr")
        return {utf8(windows_test::child_program()), {"ocr", script, image}};
    if (child_mode == "missing program")
        return {utf8(windows_test::child_program().parent_path() / L"нет.exe"), {script, image}};
    return {utf8(windows_test::child_program()), {"fail", "  Нет языка OCR  "}};
}

OcrRecogniser stand_in() {
    return {"windows_ocr.ps1", windows_ocr_ps1_script(), stand_in_command};
}

class WindowsOcrRunner : public testing::Test {
  protected:
    // Declared before temp, which is built from scratch's path, so the order of these members
    // matters.
    Scratch scratch{L"Temp Пользователь é"};
    TempFolderOverride temp{scratch.path()};
    std::filesystem::path image = scratch / L"страница 1.png";
    void SetUp() override { ASSERT_TRUE(write_file(image, "not really a png")); }
};

TEST_F(WindowsOcrRunner, WritesTheScriptThenHandsOverItsPathAndTheResolvedImagePath) {
    child_mode = "ocr";
    std::filesystem::create_directories(scratch / L"sub");
    auto blocks = run_ocr_script(stand_in(), scratch / L"sub\\..\\страница 1.png");
    ASSERT_TRUE(blocks) << blocks.error();
    ASSERT_EQ(blocks->size(), 1u);
    // Resolved, without the \\?\ form, non-ASCII names intact.
    EXPECT_EQ((*blocks)[0].text, utf8(image));
    // The width comes from the fifth element of the child's answer, 0.125.
    EXPECT_EQ((*blocks)[0].width, 0.125);
    EXPECT_EQ(read_file(scratch / L"velloma-ocr\\windows_ocr.ps1"),
              std::string(windows_ocr_ps1_script()));
}

TEST_F(WindowsOcrRunner, TurnsEachFailureIntoItsTextInUtf8) {
    child_mode = "fail";
    auto failed = run_ocr_script(stand_in(), image);
    ASSERT_FALSE(failed);
    // The child writes one space, the text padded with two spaces on each side, and CR LF to
    // standard error; the runner's text drops that surrounding white space.
    EXPECT_EQ(failed.error(), "OCR failed: Нет языка OCR");

    child_mode = "missing program";
    auto not_started = run_ocr_script(stand_in(), image);
    ASSERT_FALSE(not_started);
    EXPECT_TRUE(not_started.error().starts_with("Failed to run OCR: ")) << not_started.error();
    EXPECT_TRUE(windows_test::is_valid_utf8(not_started.error())) << not_started.error();

    child_mode = "ocr";
    auto missing = run_ocr_script(stand_in(), scratch / L"нет.png");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Failed to resolve image path: ")) << missing.error();
    EXPECT_TRUE(windows_test::is_valid_utf8(missing.error())) << missing.error();
}

TEST_F(WindowsOcrRunner, AFileInTheScriptFoldersPlaceFailsTheScriptWrite) {
    child_mode = "ocr";
    // A file named velloma-ocr stands where the script folder goes.
    ASSERT_TRUE(write_file(scratch / L"velloma-ocr", "planted"));
    auto blocks = run_ocr_script(stand_in(), image);
    ASSERT_FALSE(blocks);
    EXPECT_EQ(blocks.error(),
              "Failed to write OCR script: " + utf8(scratch / L"velloma-ocr") + " is not a folder");
}

TEST(WindowsOcrCommand, StartsPowerShellUnderSystemRootWithTheSevenArguments) {
    const wchar_t* root = L"C:\\Windows é";
    ::SetEnvironmentVariableW(L"SystemRoot", root);
    const OcrCommand command =
        windows_ocr_recogniser().command("C:\\T\\velloma-ocr\\windows_ocr.ps1", "C:\\p 1.png");
    ::SetEnvironmentVariableW(L"SystemRoot", L"C:\\windows");
    // The program path is built from SystemRoot as read at call time, non-ASCII letters included.
    EXPECT_EQ(command.program, "C:\\Windows é\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    EXPECT_EQ(
        command.arguments,
        (std::vector<std::string>{"-ExecutionPolicy", "Bypass", "-NoProfile", "-NonInteractive",
                                  "-File", "C:\\T\\velloma-ocr\\windows_ocr.ps1", "C:\\p 1.png"}));
    EXPECT_EQ(platform_ocr_recogniser().script_name, "windows_ocr.ps1");
}

}  // namespace
}  // namespace velloma
