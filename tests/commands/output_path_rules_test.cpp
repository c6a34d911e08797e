/*
 * Table tests of proposed_output_path, which builds "<folder><sep><stem>-<suffix>.pdf" from an
 * input path under Windows or POSIX rules, on strings alone. Each row gives an input, a suffix,
 * and the expected path or error. expect_table compares rows through shown, so a success can never
 * equal an error with the same text. The Windows table covers separators, drives, shares, "." and
 * "..", and trailing dots and spaces. The POSIX table treats backslashes and drive letters as
 * ordinary characters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/filesystem/output_path.h"

// Pure, so the Windows build runs it too.
namespace velloma {
namespace {

struct PathCase {
    std::string input;
    std::string suffix;
    Result<std::string> output;
};

// The "error: " prefix keeps an error from matching a successful path of the same text.
std::string shown(const Result<std::string>& result) {
    return result ? *result : "error: " + result.error();
}

void expect_table(PathFlavour flavour, const std::vector<PathCase>& cases) {
    for (const PathCase& c : cases) {
        // Input and suffix are printed so a failing row can be found.
        EXPECT_EQ(shown(proposed_output_path(c.input, c.suffix, flavour)), shown(c.output))
            << "input: " << c.input << " suffix: " << c.suffix;
    }
}

TEST(OutputPath, FollowsTheWindowsRules) {
    const auto no_stem = fail(no_file_stem_text);
    expect_table(
        PathFlavour::windows,
        {
            {R"(C:\Docs\report.pdf)", "compressed", R"(C:\Docs\report-compressed.pdf)"},
            {"report.pdf", "compressed", "report-compressed.pdf"},
            {"C:/Docs/report.pdf", "compressed", R"(C:/Docs\report-compressed.pdf)"},
            {R"(C:\Docs\archive.tar.gz)", "compressed", R"(C:\Docs\archive.tar-compressed.pdf)"},
            {R"(C:\Docs\.hidden)", "compressed", R"(C:\Docs\.hidden-compressed.pdf)"},
            {R"(C:\Docs\notes)", "compressed", R"(C:\Docs\notes-compressed.pdf)"},
            {R"(C:\Docs\report.pdf\)", "compressed", R"(C:\Docs\report-compressed.pdf)"},
            {R"(C:\)", "compressed", no_stem},
            {"", "compressed", no_stem},
            // Beyond the basic cases: drives, shares, "." and "..", odd suffixes.
            {"C:", "compressed", no_stem},
            {R"(C:\Docs\..)", "compressed", no_stem},
            {R"(\\server\share)", "compressed", no_stem},
            {R"(C:\report.pdf)", "compressed", R"(C:\report-compressed.pdf)"},
            {"C:report.pdf", "compressed", "C:report-compressed.pdf"},
            {R"(\\server\share\a.pdf)", "compressed", R"(\\server\share\a-compressed.pdf)"},
            {R"(C:\Docs\.\report.pdf)", "compressed", R"(C:\Docs\report-compressed.pdf)"},
            {R"(C:\Docs\\report.pdf)", "compressed", R"(C:\Docs\report-compressed.pdf)"},
            {R"(.\report.pdf)", "compressed", R"(.\report-compressed.pdf)"},
            {R"(C:\Docs\a.)", "compressed", R"(C:\Docs\a-compressed.pdf)"},
            // Windows names a file without the last component's trailing dots and spaces.
            {R"(C:\d\in.pdf.)", "x", R"(C:\d\in-x.pdf)"},
            {R"(C:\d\in.pdf . .)", "x", R"(C:\d\in-x.pdf)"},
            {R"(C:\d\in.pdf.\)", "x", R"(C:\d\in-x.pdf)"},
            {R"(C:\d\in.pdf..\)", "x", R"(C:\d\in.pdf-x.pdf)"},
            {R"(C:\d\in.pdf. \)", "x", R"(C:\d\in.pdf-x.pdf)"},
            {R"(C:\d\.hidden.)", "x", R"(C:\d\.hidden-x.pdf)"},
            {R"(C:\d\ .pdf)", "x", R"(C:\d\ -x.pdf)"},
            {"in.pdf.", "x", "in-x.pdf"},
            {R"(C:\d.\in.pdf)", "x", R"(C:\d.\in-x.pdf)"},
            // Nothing left of the last component: the path names its folder.
            {R"(C:\Docs\...)", "compressed", R"(C:\Docs-compressed.pdf)"},
            {R"(C:\d\ )", "x", R"(C:\d-x.pdf)"},
            {R"(C:\d\.. .)", "x", R"(C:\d-x.pdf)"},
            {R"(C:\d.\...)", "x", R"(C:\d-x.pdf)"},
            {R"(C:\ .)", "x", no_stem},
            {R"(C:\Docs\report.pdf)", "", R"(C:\Docs\report-.pdf)"},
            {R"(C:\Docs\été.pdf)", "smaller", R"(C:\Docs\été-smaller.pdf)"},
        });
}

TEST(OutputPath, FollowsThePosixRules) {
    const auto no_stem = fail(no_file_stem_text);
    expect_table(
        PathFlavour::posix,
        {
            {"/home/ann/report.pdf", "compressed", "/home/ann/report-compressed.pdf"},
            {"report.pdf", "compressed", "report-compressed.pdf"},
            {"/report.pdf", "compressed", "/report-compressed.pdf"},
            {"/home/ann/archive.tar.gz", "compressed", "/home/ann/archive.tar-compressed.pdf"},
            {"/home/ann/.hidden", "compressed", "/home/ann/.hidden-compressed.pdf"},
            {"/home/ann/report.pdf/", "compressed", "/home/ann/report-compressed.pdf"},
            {"/home/ann/./report.pdf", "compressed", "/home/ann/report-compressed.pdf"},
            {"./report.pdf", "compressed", "./report-compressed.pdf"},
            {"/a/.", "compressed", "/a-compressed.pdf"},
            // Trailing dots and spaces are part of a POSIX name.
            {"/home/ann/in.pdf.", "x", "/home/ann/in.pdf-x.pdf"},
            {"/home/ann/in.pdf ", "x", "/home/ann/in-x.pdf"},
            {"/home/ann/...", "x", "/home/ann/..-x.pdf"},
            // A backslash is part of the name; a drive letter means nothing.
            {R"(/home/ann/a\b.pdf)", "compressed", R"(/home/ann/a\b-compressed.pdf)"},
            {R"(C:\Docs\report.pdf)", "compressed", R"(C:\Docs\report-compressed.pdf)"},
            {"C:/report.pdf", "compressed", "C:/report-compressed.pdf"},
            {"/", "compressed", no_stem},
            {"", "compressed", no_stem},
            {"/home/..", "compressed", no_stem},
            {".", "compressed", no_stem},
        });
}

// Invalid bytes that make up the whole file name answer the no-stem error. Invalid bytes in the
// folder or the suffix answer the UTF-8 error.
TEST(OutputPath, RefusesInvalidUtf8) {
    for (PathFlavour flavour : {PathFlavour::windows, PathFlavour::posix}) {
        EXPECT_EQ(proposed_output_path("/d/\xff.pdf", "compressed", flavour),
                  Result<std::string>(fail(no_file_stem_text)));
        EXPECT_EQ(proposed_output_path("/d\xc3/a.pdf", "compressed", flavour),
                  Result<std::string>(fail(invalid_utf8_path_text)));
        EXPECT_EQ(proposed_output_path("/d/a.pdf", "\xed\xa0\x80", flavour),
                  Result<std::string>(fail(invalid_utf8_path_text)));
    }
}

}  // namespace
}  // namespace velloma
