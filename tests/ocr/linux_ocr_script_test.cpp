/*
 * Runs the Linux OCR script against a shell-script tesseract placed first on PATH, so each test
 * chooses the installed language packs, the TSV it prints and whether it fails. The fixture writes
 * the fake, a page image and a TSV with only the page and block rows. A test rewrites the TSV or
 * the environment, calls run(), then reads through call() the arguments and variables the fake
 * recorded.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ocr/ocr_recogniser.h"
#include "ocr/ocr_runner.h"
#include "ocr_test_support.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;

// A stand-in tesseract on PATH: lists the packs in $FAKE_PACKS, records how it was called and
// prints $FAKE_TSV, or fails with $FAKE_ERROR.
constexpr const char* fake_tesseract = R"(#!/bin/sh
if [ "$1" = "--list-langs" ]; then
    echo 'List of available languages in "/usr/share/tessdata/" (2):'
    for pack in $FAKE_PACKS; do echo "$pack"; done
    exit 0
fi
echo "$* OMP_THREAD_LIMIT=$OMP_THREAD_LIMIT LC_ALL=$LC_ALL" > "$FAKE_CALL"
if [ -n "${FAKE_ERROR:-}" ]; then
    echo "$FAKE_ERROR" >&2
    exit 1
fi
cat "$FAKE_TSV"
)";

// Level 1 is the page, 200 by 100 pixels, the size word boxes are scaled against; level 2 is a
// block. Neither row has text, so this TSV alone yields no words.
const std::string tsv_header =
    "level\tpage_num\tblock_num\tpar_num\tline_num\tword_"
    "num\tleft\ttop\twidth\theight\tconf\ttext\n"
    "1\t1\t0\t0\t0\t0\t0\t0\t200\t100\t-1\t\n"
    "2\t1\t1\t0\t0\t0\t10\t10\t100\t20\t-1\t\n";

class LinuxOcrScript : public ::testing::Test {
  protected:
    void SetUp() override {
        // Kept so TearDown can put PATH back; the other variables set below are left as they are.
        if (const char* path = ::getenv("PATH"))
            old_path_ = path;
        fs::create_directory(root.path() / "bin");
        test::write_file(root.path() / "bin" / "tesseract", fake_tesseract);
        // owner_all makes the fake executable, so a lookup of tesseract on the prepended bin
        // directory finds and runs it.
        fs::permissions(root.path() / "bin" / "tesseract", fs::perms::owner_all);
        ::setenv("PATH", ((root.path() / "bin").string() + ":" + old_path_).c_str(), 1);
        ::setenv("FAKE_CALL", (root.path() / "call").c_str(), 1);
        ::setenv("FAKE_TSV", (root.path() / "tsv").c_str(), 1);
        ::setenv("FAKE_PACKS", "eng osd", 1);
        ::unsetenv("FAKE_ERROR");
        ::unsetenv("LANGUAGE");
        ::setenv("LANG", "C.UTF-8", 1);
        test::write_file(root.path() / "page_1.png", "image");
        test::write_file(root.path() / "tsv", tsv_header);
    }
    void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }

    Result<std::vector<OcrBlock>> run() {
        return run_ocr_script(linux_ocr_recogniser(), root.path() / "page_1.png");
    }
    std::string call() const { return test::read_file(root.path() / "call"); }

    test::TempRoot root;
    std::string old_path_;
};

TEST_F(LinuxOcrScript, TurnsTesseractWordsIntoBlocksFromTheBottomLeft) {
    // Traced for the first word: x = 20/200 = 0.1, width = 40/200 = 0.2, height = 10/100 = 0.1,
    // and y counts from the bottom, (100 - 30 - 10)/100 = 0.6; the word at top 50 with height 25
    // gives y = 0.25. Quotes, backslashes, multi-byte and control bytes must come back unchanged.
    test::write_file(root.path() / "tsv",
                     tsv_header +
                         "5\t1\t1\t1\t1\t1\t20\t30\t40\t10\t95.5\tHe\"l\\lo\n"
                         "5\t1\t1\t1\t1\t2\t70\t30\t20\t10\t90\t \n"  // blank: no word
                         "5\t1\t1\t1\t2\t1\t100\t50\t50\t25\t91\tw\xc3\xb6rld\x01\n"
                         "5\t1\t1\t1\t2\t2\t160\t50\t20\t25\t91\ton\n"
                         "5\t1\t1\t2\t1\t1\t10\t80\t20\t10\t91\tnext\n"
                         "5\t1\t2\t1\t1\t1\t10\t90\t20\t10\t91\tlast\n");
    auto blocks = run();
    ASSERT_TRUE(blocks) << blocks.error();
    ASSERT_EQ(blocks->size(), 5u);
    // Lines and paragraphs are counted over the page, whatever block they lie in.
    const std::pair<std::uint32_t, std::uint32_t> groups[] = {
        {1, 1}, {2, 1}, {2, 1}, {3, 2}, {4, 3}};
    for (std::size_t i = 0; i < blocks->size(); ++i) {
        EXPECT_EQ((*blocks)[i].line, groups[i].first) << i;
        EXPECT_EQ((*blocks)[i].paragraph, groups[i].second) << i;
    }
    const OcrBlock& first = (*blocks)[0];
    EXPECT_EQ(first.text, "He\"l\\lo");
    // Tesseract confidences of 95.5 here and 90 in the next test both come back as 1.0.
    EXPECT_EQ(first.confidence, 1.0);
    EXPECT_DOUBLE_EQ(first.x, 0.1);
    EXPECT_DOUBLE_EQ(first.y, 0.6);
    EXPECT_DOUBLE_EQ(first.width, 0.2);
    EXPECT_DOUBLE_EQ(first.height, 0.1);
    const OcrBlock& second = (*blocks)[1];
    EXPECT_EQ(second.text, "w\xc3\xb6rld\x01");
    EXPECT_DOUBLE_EQ(second.y, 0.25);
    // Canonical image path, eng because LANG is C.UTF-8 and eng is installed, one OpenMP thread
    // and the C locale.
    EXPECT_EQ(call(), fs::canonical(root.path() / "page_1.png").string() +
                          " stdout -l eng tsv OMP_THREAD_LIMIT=1 LC_ALL=C\n");
}

TEST_F(LinuxOcrScript, PrintsOneObjectOrNothing) {
    test::write_file(root.path() / "tsv",
                     tsv_header + "5\t1\t1\t1\t1\t1\t0\t0\t200\t100\t90\tall\n");
    auto one = run();
    ASSERT_TRUE(one) << one.error();
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0], (OcrBlock{"all", 1, 0, 0, 1, 1, 1, 1}));

    // With only the header rows the run succeeds with no blocks rather than failing.
    test::write_file(root.path() / "tsv", tsv_header);
    auto none = run();
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
}

TEST_F(LinuxOcrScript, ChoosesTheUsersLanguageWhenItsPackIsThere) {
    // LANGUAGE outranks LANG: with fr:de, fr has no pack so deu is taken; a missing deu falls back
    // to eng, zh_TW picks chi_tra, and the C locale gives eng.
    const struct {
        const char* language;  // LANGUAGE, empty: unset
        const char* lang;
        const char* packs;
        const char* chosen;
    } cases[] = {
        {"", "de_DE.UTF-8", "deu eng osd", "-l deu "},
        {"", "de_DE.UTF-8", "eng osd", "-l eng "},
        {"fr:de", "en_US.UTF-8", "deu eng", "-l deu "},
        {"", "zh_TW.UTF-8", "chi_sim chi_tra", "-l chi_tra "},
        {"", "C", "eng", "-l eng "},
    };
    for (const auto& c : cases) {
        if (*c.language) {
            ::setenv("LANGUAGE", c.language, 1);
        } else {
            ::unsetenv("LANGUAGE");
        }
        ::setenv("LANG", c.lang, 1);
        ::setenv("FAKE_PACKS", c.packs, 1);
        ASSERT_TRUE(run()) << c.lang;
        // The trailing space in each expected text makes the match end with the language code.
        EXPECT_NE(call().find(c.chosen), std::string::npos) << c.lang << ": " << call();
    }
}

TEST_F(LinuxOcrScript, ReportsAMissingLanguageAndTesseractFailures) {
    ::setenv("FAKE_PACKS", "osd", 1);
    // With osd as the only pack no language counts as available.
    auto no_language = run();
    ASSERT_FALSE(no_language);
    EXPECT_EQ(no_language.error(), "OCR failed: No OCR language available");

    ::setenv("FAKE_PACKS", "eng", 1);
    ::setenv("FAKE_ERROR", "Error, cannot read input file", 1);
    // The fake's stderr text is reported after the same prefix.
    auto failed = run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "OCR failed: Error, cannot read input file");
}

}  // namespace
}  // namespace velloma
