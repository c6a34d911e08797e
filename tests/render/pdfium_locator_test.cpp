/*
 * Tests locate_pdfium_library, which takes the executable path as a Result and a PathExists
 * callback, asks about candidate paths in a fixed order and answers the first that exists.
 * libpdfium.so beside the executable is asked first. Then each folder from the executable's own up
 * to the file system root is asked for the development tree suffix and then for the bundle suffix.
 * RecordingExists wraps the real file system and records every query, so the tests check the order
 * and how far the search went, not only the result.
 */
#include "pdf/pdfium/pdfium_locator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture_pdf.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

const fs::path dev_tree_suffix =
    fs::path("src-shell") / "binaries" / "pdfium" / "linux-x64" / "libpdfium.so";
const fs::path bundle_suffix = fs::path("binaries") / "pdfium" / "linux-x64" / "libpdfium.so";

// The real file system, with every path asked about recorded in order.
struct RecordingExists {
    std::vector<fs::path> asked;
    // The lambda captures this, so the RecordingExists must outlive every call of the returned
    // function.
    PathExists function() {
        return [this](const fs::path& path) {
            asked.push_back(path);
            std::error_code error;
            // The error_code overload counts an unreadable path as absent instead of throwing.
            return fs::exists(path, error);
        };
    }
};

TEST(PdfiumLocator, LibraryBesideTheExecutableEndsTheSearchAtOnce) {
    TempTree tree;
    auto library = tree.touch("app/out/bin/libpdfium.so");
    tree.touch("app/out/bin" / bundle_suffix);
    RecordingExists exists;

    auto found = locate_pdfium_library(tree / "app/out/bin/velloma", exists.function());

    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, library);
    // Only one query is made, though the bundle candidate also exists.
    EXPECT_EQ(exists.asked, std::vector<fs::path>{library});
}

TEST(PdfiumLocator, DevelopmentTreeIsFoundWhileClimbingAfterTheCloserCandidates) {
    TempTree tree;
    auto library = tree.touch("dev/app" / dev_tree_suffix);
    RecordingExists exists;

    auto found = locate_pdfium_library(tree / "dev/app/out/bin/app", exists.function());

    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, library);
    // Expected order for the executable in dev/app/out/bin: beside it, then development tree and
    // bundle in bin, then both in out, then the development tree in dev/app, where the search
    // stops.
    std::vector<fs::path> expected{
        tree / "dev/app/out/bin/libpdfium.so",    tree / "dev/app/out/bin" / dev_tree_suffix,
        tree / "dev/app/out/bin" / bundle_suffix, tree / "dev/app/out" / dev_tree_suffix,
        tree / "dev/app/out" / bundle_suffix,     library,
    };
    EXPECT_EQ(exists.asked, expected);
}

TEST(PdfiumLocator, EachFolderPrefersTheDevelopmentTreeOverPlainBinaries) {
    struct Case {
        std::vector<fs::path> present;
        fs::path expected;
    };
    // Each case builds its own tree with the executable at app/bin/velloma.
    const std::vector<Case> cases{
        {{"app" / dev_tree_suffix, "app" / bundle_suffix}, "app" / dev_tree_suffix},
        {{"app" / bundle_suffix}, "app" / bundle_suffix},
        // A closer plain bundle wins over a development tree further up.
        {{"app/bin" / bundle_suffix, "app" / dev_tree_suffix}, "app/bin" / bundle_suffix},
        // The existence test is all that is asked: a folder of that name is answered too.
        {{"app/bin/libpdfium.so/keep"}, "app/bin/libpdfium.so"},
    };
    for (const auto& c : cases) {
        TempTree tree;
        for (const auto& path : c.present)
            tree.touch(path);
        RecordingExists exists;
        auto found = locate_pdfium_library(tree / "app/bin/velloma", exists.function());
        ASSERT_TRUE(found) << found.error();
        EXPECT_EQ(*found, tree / c.expected);
    }
}

// The working folder holds all three candidate names; none may be used, and no relative path may
// be asked about.
TEST(PdfiumLocator, NeverLoadsFromTheWorkingFolder) {
    TempTree exe_tree;
    TempTree work_tree;
    work_tree.touch("libpdfium.so");
    work_tree.touch(bundle_suffix);
    work_tree.touch(dev_tree_suffix);
    auto previous = fs::current_path();
    fs::current_path(work_tree.root());
    RecordingExists exists;

    auto found = locate_pdfium_library(exe_tree / "bin/velloma", exists.function());

    // Restored before any check, so a failing assertion below cannot leave the process in the
    // temporary folder.
    fs::current_path(previous);
    EXPECT_FALSE(found);
    for (const auto& path : exists.asked) {
        EXPECT_TRUE(path.is_absolute()) << path;
        EXPECT_EQ(path.string().find(work_tree.root().string()), std::string::npos) << path;
    }
    // The climb went all the way up to the root of the file system.
    ASSERT_FALSE(exists.asked.empty());
    // The root's bundle candidate is the very last query, after its development tree candidate.
    EXPECT_EQ(exists.asked.back(), fs::path("/") / bundle_suffix);
}

TEST(PdfiumLocator, FailureTextsNameWhatWasMissing) {
    TempTree tree;
    auto exe = tree / "bin/velloma";
    // Nothing exists, so only the failure texts are tested.
    auto never = [](const fs::path&) { return false; };
    struct Case {
        Result<fs::path> executable;
        std::string expected;
    };
    // In order: the search runs and finds nothing; the executable path itself is an error, and its
    // text is carried over; a bare file name has no folder to start from.
    const std::vector<Case> cases{
        {exe, "libpdfium (libpdfium.so) not found. exe=" + exe.string() +
                  ", tried 1 bundle candidate(s)"},
        {fail("No such file or directory"),
         "executable path is unavailable: No such file or directory"},
        {fs::path("velloma"), "executable has no parent directory"},
    };
    for (const auto& c : cases) {
        auto found = locate_pdfium_library(c.executable, never);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), c.expected);
    }
}

}  // namespace
}  // namespace velloma
