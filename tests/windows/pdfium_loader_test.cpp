/*
 * Tests how the pdfium library is found and bound. locate_pdfium_library takes an executable path
 * and a probe callback that says whether a path exists. The tests record every path it probes, so
 * the search order and the number of probes are checked as well as the result. The loading tests
 * copy a helper DLL from beside the child program to non-ASCII paths. They check that
 * SharedLibrary binds its export by full path, and that bind_pdfium's failures carry the path, the
 * loader's reason and valid UTF-8.
 */
#include <set>

#include "pdf/pdfium/pdfium_library.h"
#include "pdf/pdfium/pdfium_locator.h"
#include "platform/shared_library.h"
#include "windows_test_support.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;
using windows_test::Scratch;
using windows_test::utf8;
using windows_test::write_file;

// Relative places of the library, joined onto each folder the search climbs through.
const fs::path dev_tree = fs::path(L"src-shell\\binaries\\pdfium\\win-x64\\pdfium.dll");
const fs::path bundle = fs::path(L"binaries\\pdfium\\win-x64\\pdfium.dll");

// One search scenario: the paths that exist, the path expected back (none for a failure) and how
// many probes it takes.
struct SearchCase {
    const char* what;
    std::vector<fs::path> present;
    std::optional<fs::path> found;
    std::size_t asked;  // paths looked at, the found one included
};

TEST(PdfiumLocator, SearchesBesideTheExecutableThenEachFolderUpToTheDriveRoot) {
    const fs::path exe = L"C:\\dev\\app\\out\\bin\\app.exe";
    const fs::path beside = L"C:\\dev\\app\\out\\bin\\pdfium.dll";
    // The counts show the order: beside the exe first, then in each folder from bin upward the
    // development tree before the bundle. So out's dev_tree is probe 4, app's dev_tree probe 6,
    // and C:\'s bundle the last of 1 + 5 folders × 2 = 11.
    const SearchCase cases[] = {
        {"beside the executable", {beside, L"C:\\dev\\app\\out\\bin" / bundle}, beside, 1},
        {"development tree two folders up",
         {L"C:\\dev\\app" / dev_tree},
         L"C:\\dev\\app" / dev_tree,
         6},
        {"development tree before the plain folder",
         {L"C:\\dev\\app\\out" / bundle, L"C:\\dev\\app\\out" / dev_tree},
         L"C:\\dev\\app\\out" / dev_tree,
         4},
        {"only at the drive root", {L"C:\\" / bundle}, L"C:\\" / bundle, 11},
        {"nowhere", {}, std::nullopt, 11},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<fs::path> asked;
        const std::set<fs::path> present(c.present.begin(), c.present.end());
        // The probe records each path asked and answers from the set, so `asked` holds the search
        // order exactly.
        auto found = locate_pdfium_library(exe, [&](const fs::path& p) {
            asked.push_back(p);
            return present.contains(p);
        });
        EXPECT_EQ(asked.size(), c.asked);
        if (c.found) {
            ASSERT_TRUE(found) << found.error();
            EXPECT_EQ(*found, *c.found);
        } else {
            ASSERT_FALSE(found);
            // With nothing present, every one of the 11 probes fails and the whole failure text
            // must match word for word.
            EXPECT_EQ(found.error(),
                      "libpdfium (pdfium.dll) not found. exe=C:\\dev\\app\\out\\bin\\app.exe, "
                      "tried 1 bundle candidate(s)");
        }
    }
}

TEST(PdfiumLocator, NamesANonAsciiExecutablePathInUtf8) {
    // The Cyrillic and accented parts of the executable path must appear unchanged in the UTF-8
    // error text.
    auto found = locate_pdfium_library(fs::path(L"D:\\Программы\\Velloma é\\velloma.exe"),
                                       [](const fs::path&) { return false; });
    ASSERT_FALSE(found);
    EXPECT_EQ(
        found.error(),
        "libpdfium (pdfium.dll) not found. exe=D:\\Программы\\Velloma é\\velloma.exe, tried 1 "
        "bundle candidate(s)");
    // The probe would report every path as present, so the failure can only come from the
    // unavailable executable path, whose reason is passed through.
    auto unavailable = locate_pdfium_library(fail("no path"), [](const fs::path&) { return true; });
    ASSERT_FALSE(unavailable);
    EXPECT_EQ(unavailable.error(), "executable path is unavailable: no path");
}

TEST(SharedLibrary, BindsTheExportsOfALibraryLoadedByItsFullPath) {
    Scratch scratch(L"библиотека é");
    const auto copy = scratch / L"тест ü.dll";
    // The helper library is copied under a Cyrillic folder and file name, so loading must go
    // through the full wide path.
    ASSERT_TRUE(fs::copy_file(
        windows_test::child_program().parent_path() / L"velloma_test_library.dll", copy));
    auto library = platform::SharedLibrary::open(copy);
    ASSERT_TRUE(library) << library.error();
    auto address = library->symbol("velloma_test_export");
    ASSERT_TRUE(address) << address.error();
    // The bound address is called through a cast to int(*)(); the helper's export must return 42.
    EXPECT_EQ(reinterpret_cast<int (*)()>(*address)(), 42);
    // The helper has no pdfium exports, so this lookup fails with a text that starts with the
    // symbol's name.
    auto missing = library->symbol("FPDF_InitLibrary");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("FPDF_InitLibrary: ")) << missing.error();
    EXPECT_TRUE(windows_test::is_valid_utf8(missing.error())) << missing.error();
}

// What the failure texts hold: the library's path and the loader's own words, in UTF-8, also
// for a message that has a "%1" insert (a file that is no library for this machine).
TEST(PdfiumLibrary, BindingFailuresNameThePathAndTheLoadersReason) {
    Scratch scratch(L"pdfium папка");
    // A path whose parent folder does not exist.
    const auto missing = scratch / L"нет\\pdfium.dll";
    const auto not_a_library = scratch / L"pdfium.dll";
    // The file starts like an executable image but is not one, which gives the loader message with
    // a "%1" insert.
    ASSERT_TRUE(write_file(not_a_library, "MZ this is not a library for any machine"));
    const auto no_exports = scratch / L"exports é.dll";
    ASSERT_TRUE(fs::copy_file(
        windows_test::child_program().parent_path() / L"velloma_test_library.dll", no_exports));
    // All three failures must share the same shape: the prefix naming the path, a non-empty reason
    // after it and valid UTF-8.
    for (const fs::path& path : {missing, not_a_library, no_exports}) {
        SCOPED_TRACE(utf8(path));
        auto bound = bind_pdfium(path);
        ASSERT_FALSE(bound);
        const std::string prefix = "Failed to bind libpdfium at " + utf8(path) + ": ";
        EXPECT_TRUE(bound.error().starts_with(prefix)) << bound.error();
        EXPECT_GT(bound.error().size(), prefix.size());
        EXPECT_TRUE(windows_test::is_valid_utf8(bound.error())) << bound.error();
        EXPECT_EQ(bound.error().find("Unknown error"), std::string::npos) << bound.error();
    }
    // The helper loads, so its failure is the missing export, named after the path prefix.
    EXPECT_TRUE(bind_pdfium(no_exports).error().find(": FPDF_InitLibrary: ") != std::string::npos);
}

}  // namespace
}  // namespace velloma
