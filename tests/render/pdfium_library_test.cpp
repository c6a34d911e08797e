/*
 * Tests the binding of the PDFium shared library and the instance shared by the process.
 * bind_pdfium loads a file and resolves its functions, and answers either a library with path()
 * and api() or a text that starts with "Failed to bind libpdfium at <path>: ". pdfium_instance
 * answers one library per process, found beside the running executable, even when many threads ask
 * first at once. It also keeps a first failure for every later call, which is checked by running a
 * copy of this test program in a child process.
 */
#include "pdf/pdfium/pdfium_library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixture_pdf.h"
#include "platform/executable_path.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

// Built into VELLOMA_BUILD_DIR; the first test requires it to bind and to resolve FPDF_FFLDraw and
// FPDFDOC_InitFormFillEnvironment.
const fs::path stand_in = fs::path(VELLOMA_BUILD_DIR) / "libpdfium.so";
// A library built without FPDF_FFLDraw, so binding must fail and name that symbol.
const fs::path without_ffldraw =
    fs::path(VELLOMA_BUILD_DIR) / "tests/fixtures/without-ffldraw/libpdfium.so";

TEST(PdfiumBinding, TheStandInExportsEverythingTheProgramCalls) {
    auto library = bind_pdfium(stand_in);
    ASSERT_TRUE(library) << library.error();
    EXPECT_EQ((*library)->path(), stand_in);
    EXPECT_NE((*library)->api().FPDF_FFLDraw, nullptr);
    EXPECT_NE((*library)->api().FPDFDOC_InitFormFillEnvironment, nullptr);
}

TEST(PdfiumBinding, FailsWithThePathAndTheLoadersReason) {
    TempTree tree;
    // A file that is not a shared object: the loader's reason must repeat its path.
    auto garbage = tree.touch("garbage/libpdfium.so", "not a library");
    auto folder = tree / "folder/libpdfium.so";
    fs::create_directories(folder);
    struct Case {
        fs::path path;
        std::string reason_holds;
    };
    const std::vector<Case> cases{
        {without_ffldraw, "FPDF_FFLDraw"},
        {garbage, garbage.string()},
        {tree / "missing/libpdfium.so", "No such file"},
        {folder, ""},
    };
    for (const auto& c : cases) {
        auto library = bind_pdfium(c.path);
        ASSERT_FALSE(library) << c.path;
        const std::string prefix = "Failed to bind libpdfium at " + c.path.string() + ": ";
        EXPECT_EQ(library.error().substr(0, prefix.size()), prefix) << library.error();
        // The prefix alone is not enough: a reason must follow it.
        EXPECT_GT(library.error().size(), prefix.size()) << library.error();
        EXPECT_NE(library.error().find(c.reason_holds, prefix.size()), std::string::npos)
            << library.error();
    }
}

// Eight threads race on the first call; all must get the same pointer, and it must lie beside the
// executable.
TEST(PdfiumInstance, IsMadeOnceForEveryThread) {
    std::vector<const PdfiumLibrary*> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) {
        threads.emplace_back([&slot] {
            auto instance = pdfium_instance();
            slot = instance ? *instance : nullptr;
        });
    }
    for (auto& thread : threads)
        thread.join();
    ASSERT_NE(seen[0], nullptr) << pdfium_instance().error();
    for (auto* library : seen)
        EXPECT_EQ(library, seen[0]);
    EXPECT_EQ(seen[0]->path().parent_path(), platform::executable_path()->parent_path());
}

// Runs in a copy of this test program placed where no library can be found.
TEST(PdfiumInstanceChild, AnswersTheFirstFailureOnEveryLaterUse) {
    // Holds the library file that the child copies beside itself once its first lookup has failed.
    const char* library = std::getenv("VELLOMA_CHILD_PDFIUM_TO_PLACE");
    if (!library)
        GTEST_SKIP() << "only run by FailureIsStoredOncePerProcess";
    auto exe = platform::executable_path();
    ASSERT_TRUE(exe);

    auto first = pdfium_instance();
    ASSERT_FALSE(first);
    // Nothing lies beside the copied executable, so the lookup fails with the locator's own text.
    EXPECT_EQ(first.error(), "libpdfium (libpdfium.so) not found. exe=" + exe->string() +
                                 ", tried 1 bundle candidate(s)");

    // Putting the library in place later changes nothing.
    fs::copy_file(library, exe->parent_path() / "libpdfium.so");
    // Four threads asking after the copy must still get exactly the first error, so the failure is
    // kept and not retried.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            auto again = pdfium_instance();
            ASSERT_FALSE(again);
            EXPECT_EQ(again.error(), first.error());
        });
    }
    for (auto& thread : threads)
        thread.join();
}

TEST(PdfiumInstance, FailureIsStoredOncePerProcess) {
    TempTree tree;
    auto copy = tree / "bin/render_tests";
    fs::create_directories(copy.parent_path());
    fs::copy_file(*platform::executable_path(), copy);
    // Runs the copied program with only the child test selected; 2>&1 puts its failure text into
    // output.
    std::string command = "VELLOMA_CHILD_PDFIUM_TO_PLACE='" + stand_in.string() + "' '" +
                          copy.string() + "' --gtest_filter=PdfiumInstanceChild.* 2>&1";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, child))
        output.append(buffer, n);
    int status = pclose(child);
    // Exit status 0 alone would also allow a skipped child, so the passed line for one test is
    // required as well.
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
}  // namespace velloma
