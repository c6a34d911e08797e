/*
 * Checks that proposed_output_path puts its proposal in the input's folder, named after the file
 * the system actually created for the input. For each name, the test lists that file and builds
 * the expected name from its stem plus "-x.pdf".
 */
#include "commands/filesystem/output_path.h"
#include "windows_test_support.h"

namespace velloma {
namespace {

using windows_test::names_in;
using windows_test::Scratch;
using windows_test::utf8;
using windows_test::write_file;

// The proposal sits beside the file the system opens for the input, named after it.
TEST(OutputPath, NamesTheOutputAfterTheFileWindowsOpensForTheInput) {
    // Each name ends in dots or spaces, which Win32 path handling trims when creating the file, so
    // the listed name differs from the text written.
    for (const char* written : {"in.pdf.", "in.pdf . .", "отчёт.pdf.."}) {
        SCOPED_TRACE(written);
        Scratch scratch;
        const std::string input = scratch.utf8_path() + "\\" + written;
        ASSERT_TRUE(write_file(windows_test::from_utf8(input), "%PDF"));
        const std::vector<std::wstring> names = names_in(scratch.path());
        ASSERT_EQ(names.size(), 1u);
        // For "in.pdf . ." the listed name is "in.pdf" and its stem "in", so the expected proposal
        // is "in-x.pdf" in the same folder.
        const std::wstring stem = std::filesystem::path(names[0]).stem().native();
        auto proposed = proposed_output_path(input, "x", native_path_flavour);
        ASSERT_TRUE(proposed) << proposed.error();
        EXPECT_EQ(*proposed, utf8(scratch / (stem + L"-x.pdf")));
    }
}

}  // namespace
}  // namespace velloma
