/*
 * Exercises run_ocr_script end to end. Each test writes a fake shell script into the per-user work
 * folder under a fresh TempRoot, runs it against a placeholder image, and checks either the parsed
 * word blocks or the error text. The fixture points TMPDIR inside that root, so the script lands
 * at work_folder()/velloma-ocr/<script name>. The tests cover the arguments passed, output
 * parsing, failure and timeout texts, when the script file is rewritten, and refusing to write
 * through links or into a folder anyone can write. Separate suites check the PowerShell command
 * builder and that the embedded scripts match their source files.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "ocr/ocr_recogniser.h"
#include "ocr/ocr_runner.h"
#include "ocr/ocr_scripts.h"
#include "ocr_test_support.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A recogniser whose script the test writes; run like the Linux one.
OcrRecogniser fake(std::string_view script) {
    // The name must stay fake_ocr.sh, because script() looks for the written file under exactly
    // that name.
    return {"fake_ocr.sh", script, linux_ocr_command};
}

class OcrRunner : public ::testing::Test {
  protected:
    // The bytes are not a real image, and the fake scripts never read them. The file only has to
    // exist, because the runner resolves the image path before starting anything.
    void SetUp() override { test::write_file(root.path() / "page_1.png", "not really a png"); }
    fs::path image() const { return root.path() / "page_1.png"; }
    fs::path script() const { return root.work_folder() / "velloma-ocr" / "fake_ocr.sh"; }
    // Constructed before SetUp runs, so TMPDIR already points into this root when any file is
    // written; its destructor restores the environment and deletes the folder.
    test::TempRoot root;
};

TEST_F(OcrRunner, StartsTheScriptWithItsPathAndTheResolvedImagePath) {
    fs::create_directory(root.path() / "sub");
    // The script prints $0 and each argument to stderr, each followed by a bar, and then fails.
    // The error text therefore shows exactly what was passed: the script path as $0, then the
    // image path with sub/.. resolved as fs::canonical would resolve it.
    auto blocks = run_ocr_script(fake("printf '%s|' \"$0\" \"$@\" >&2; exit 1"),
                                 root.path() / "sub" / ".." / "page_1.png");
    ASSERT_FALSE(blocks);
    EXPECT_EQ(blocks.error(),
              "OCR failed: " + script().string() + "|" + fs::canonical(image()).string() + "|");
}

TEST_F(OcrRunner, AnswersTheWordsTheScriptPrints) {
    // The first element gives a block in array form and the second in object form; both must
    // parse, and reading text from index 1 shows that their order is kept.
    auto blocks = run_ocr_script(
        fake(
            R"(echo '[["a",1,0,0,0.5,0.5],{"text":"b","confidence":1,"x":0,"y":0,"width":1,"height":1}]')"),
        image());
    ASSERT_TRUE(blocks) << blocks.error();
    ASSERT_EQ(blocks->size(), 2u);
    EXPECT_EQ((*blocks)[1].text, "b");
    // A blank line followed by null succeeds with no blocks, so empty leading output is tolerated
    // and null means no words.
    auto none = run_ocr_script(fake("echo; echo null"), image());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(OcrRunner, TurnsFailuresIntoTheirTexts) {
    struct Case {
        const char* script;
        std::string error;
    } cases[] = {
        {"echo '  No OCR language available  ' >&2; exit 1",
         "OCR failed: No OCR language available"},
        {"echo partial; exit 2", "OCR failed: "},
        {"kill -9 $$", "OCR failed: terminated by signal 9"},
        {"echo 'crashed' >&2; kill -SEGV $$", "OCR failed: crashed"},
        {"echo '{\"text\":\"a\"}'; echo warning",
         "Failed to parse OCR output: {\"text\":\"a\"}\nwarning"},
    };
    // Each case pins one error rule: trimmed stderr on a nonzero exit; an empty detail when only
    // stdout had text; the signal number when stderr is empty; stderr in place of the signal when
    // both exist; and the whole stdout, newlines included, when it is not a valid block list.
    for (const Case& c : cases) {
        auto blocks = run_ocr_script(fake(c.script), image());
        ASSERT_FALSE(blocks) << c.script;
        EXPECT_EQ(blocks.error(), c.error) << c.script;
    }
    // The image path is resolved before the script can run, so even a script that succeeds cannot
    // hide a missing image; the text after the colon is not pinned.
    auto missing = run_ocr_script(fake("exit 0"), root.path() / "missing.png");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("Failed to resolve image path: ")) << missing.error();
}

TEST_F(OcrRunner, EndsARecogniserThatNeverFinishes) {
    OcrRunOptions options;
    // The short limit keeps the test quick, while sleep 30 makes sure the script is still running
    // when the limit expires.
    options.time_limit = 300ms;
    auto blocks = run_ocr_script(fake("sleep 30"), image(), options);
    ASSERT_FALSE(blocks);
    EXPECT_EQ(blocks.error(), "OCR failed: timed out");
}

TEST_F(OcrRunner, ReportsAProgramThatCannotStart) {
    // The command factory names a shell that does not exist, so the failure comes from starting
    // the process rather than from the script.
    OcrRecogniser missing{"fake_ocr.sh", "exit 0", [](const std::string&, const std::string&) {
                              return OcrCommand{"/nonexistent/shell", {}};
                          }};
    auto blocks = run_ocr_script(missing, image());
    ASSERT_FALSE(blocks);
    EXPECT_EQ(blocks.error(), "Failed to run OCR: No such file or directory");
}

TEST_F(OcrRunner, RewritesTheScriptOnlyWhenItDiffers) {
    const std::string text = "echo null\n";
    ASSERT_TRUE(run_ocr_script(fake(text), image()));
    EXPECT_EQ(test::read_file(script()), text);

    // Each stale content differs from the wanted text in its own way (one changed letter, an extra
    // trailing newline, an empty file), and every one must be replaced.
    for (std::string stale :
         {std::string("echo nulL\n"), std::string("echo null\n\n"), std::string()}) {
        test::write_file(script(), stale);
        ASSERT_TRUE(run_ocr_script(fake(text), image()));
        EXPECT_EQ(test::read_file(script()), text);
    }

    // An identical file is left alone: same inode, same modification time.
    const auto old_time = fs::file_time_type::clock::now() - 1h;
    // Back-dating the file by an hour makes any rewrite show up as a changed modification time.
    fs::last_write_time(script(), old_time);
    struct stat before {};
    ::stat(script().c_str(), &before);
    ASSERT_TRUE(run_ocr_script(fake(text), image()));
    struct stat after {};
    ::stat(script().c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(fs::last_write_time(script()), old_time);
    // Only the script remains in the folder, so no extra file is left beside it.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(script().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(OcrRunner, RefusesAScriptFolderOthersControl) {
    // Planted as a link to a folder of someone else's choosing.
    fs::create_directory(root.path() / "elsewhere");
    fs::create_directory_symlink(root.path() / "elsewhere", root.work_folder() / "velloma-ocr");
    auto linked = run_ocr_script(fake("echo null"), image());
    ASSERT_FALSE(linked);
    EXPECT_TRUE(linked.error().starts_with("Failed to write OCR script: ")) << linked.error();
    // Nothing may be written into the folder the link points to.
    EXPECT_TRUE(fs::is_empty(root.path() / "elsewhere"));

    fs::remove(root.work_folder() / "velloma-ocr");
    fs::create_directory(root.work_folder() / "velloma-ocr");
    // A real folder with every permission bit set can be written by anyone, and it must be refused
    // just like the link.
    fs::permissions(root.work_folder() / "velloma-ocr", fs::perms::all);
    auto open = run_ocr_script(fake("echo null"), image());
    ASSERT_FALSE(open);
    EXPECT_TRUE(open.error().starts_with("Failed to write OCR script: ")) << open.error();
}

TEST_F(OcrRunner, ReplacesAPlantedScriptLinkInsteadOfWritingThroughIt) {
    fs::create_directory(root.work_folder() / "velloma-ocr");
    // Owner-only permissions make the folder itself acceptable, so the run gets as far as writing
    // the script file.
    fs::permissions(root.work_folder() / "velloma-ocr", fs::perms::owner_all);
    test::write_file(root.path() / "victim", "keep");
    // A symbolic link sits where the script goes and points at an unrelated file.
    fs::create_symlink(root.path() / "victim", script());
    ASSERT_TRUE(run_ocr_script(fake("echo null"), image()));
    // The link's target keeps its bytes, and the script path ends up as a regular file instead of
    // a link.
    EXPECT_EQ(test::read_file(root.path() / "victim"), "keep");
    EXPECT_FALSE(fs::is_symlink(script()));
}

TEST(OcrCommands, WindowsStartsPowerShellWithTheSevenArguments) {
    // With no Windows folder, only the bare program name is returned. With one, the fixed subpath
    // is appended after a backslash even when the folder already ends in one, which gives the
    // doubled backslash in the D: case.
    EXPECT_EQ(powershell_program(std::nullopt), "powershell.exe");
    EXPECT_EQ(powershell_program("C:\\Windows"),
              "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    EXPECT_EQ(powershell_program("D:\\Win\\"),
              "D:\\Win\\\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    // The space in the image path stays inside a single argument, with no quotes added here.
    const OcrCommand command = windows_ocr_command("C:\\Temp\\velloma-ocr\\windows_ocr.ps1",
                                                   "C:\\Temp\\p 1.png", std::nullopt);
    EXPECT_EQ(command.program, "powershell.exe");
    EXPECT_EQ(command.arguments,
              (std::vector<std::string>{
                  "-ExecutionPolicy", "Bypass", "-NoProfile", "-NonInteractive", "-File",
                  "C:\\Temp\\velloma-ocr\\windows_ocr.ps1", "C:\\Temp\\p 1.png"}));
    EXPECT_EQ(windows_ocr_recogniser().script_name, "windows_ocr.ps1");
}

TEST(OcrScripts, EmbeddedScriptsAreTheSourceFilesByteForByte) {
    // VELLOMA_SOURCE_DIR is a macro supplied at build time naming the source tree, so the
    // comparison is against the scripts' own source files.
    const fs::path folder = fs::path(VELLOMA_SOURCE_DIR) / "src" / "ocr" / "scripts";
    EXPECT_EQ(windows_ocr_ps1_script(), test::read_file(folder / "windows_ocr.ps1"));
    EXPECT_EQ(linux_ocr_sh_script(), test::read_file(folder / "linux_ocr.sh"));
    // Each script must also use bare newlines with no carriage returns and end with a terminated
    // last line.
    for (std::string_view script : {windows_ocr_ps1_script(), linux_ocr_sh_script()}) {
        EXPECT_FALSE(script.starts_with("\xef\xbb\xbf"));
        EXPECT_EQ(script.find('\r'), std::string_view::npos);
        EXPECT_TRUE(script.ends_with("\n"));
    }
}

TEST(OcrScripts, WindowsScriptFollowsTheProtocol) {
    const std::string_view s = windows_ocr_ps1_script();
    EXPECT_TRUE(s.starts_with("<#\n"));
    // Each piece must appear verbatim, whitespace included, so reformatting the script breaks this
    // test. The coordinate pieces normalise to the image size and measure y from the bottom: a
    // rect at Y 100, Height 20 in a 1000-high image gives y = 1 - 120/1000 = 0.88.
    for (const char* piece :
         {"Windows.Media.Ocr",
          "1809",
          "[Parameter(Mandatory = $true, Position = 0)]\n    [string]$ImagePath",
          "$ErrorActionPreference = \"Stop\"",
          "Add-Type -AssemblyName System.Runtime.WindowsRuntime",
          "[System.WindowsRuntimeSystemExtensions].GetMethods()",
          "$_.Name -eq 'AsTask'",
          "IsGenericMethodDefinition",
          "GetParameters().Count -eq 1",
          "GetGenericTypeDefinition().Name -eq 'IAsyncOperation`1'",
          "\"Cannot find AsTask for IAsyncOperation\"",
          "[Windows.Storage.StorageFile]::GetFileFromPathAsync($ImagePath)",
          "OpenAsync([Windows.Storage.FileAccessMode]::Read)",
          "[Windows.Graphics.Imaging.BitmapDecoder]::CreateAsync($stream)",
          "GetSoftwareBitmapAsync()",
          "TryCreateFromUserProfileLanguages()",
          "TryCreateFromLanguage",
          "\"en-US\"",
          "\"No OCR language available\"",
          "RecognizeAsync($bitmap)",
          "confidence = 1.0",
          "x          = $rect.X / $imageWidth",
          "y          = 1.0 - ($rect.Y + $rect.Height) / $imageHeight",
          "width      = $rect.Width / $imageWidth",
          "height     = $rect.Height / $imageHeight",
          "$stream.Dispose()",
          "$blocks | ConvertTo-Json -Compress -Depth 3",
          "catch {\n    [Console]::Error.WriteLine($_.Exception.Message)\n    exit 1\n}"}) {
        EXPECT_NE(s.find(piece), std::string_view::npos) << piece;
    }
    // Every path out of the script after a failure ends with exit code 1.
    std::size_t exits = 0;
    // Counts every occurrence of "exit " and requires the next character to be 1. Exactly three
    // are expected, so adding or removing an exit path means updating the count.
    for (std::size_t at = s.find("exit "); at != std::string_view::npos;
         at = s.find("exit ", at + 1)) {
        EXPECT_EQ(s.substr(at, 6), "exit 1");
        ++exits;
    }
    EXPECT_EQ(exits, 3u);
}

}  // namespace
}  // namespace velloma
