#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "ocr/ocr_text_layer.h"

namespace velloma {
namespace {

OcrBlock word(std::string text, double x, double y, double width, double height) {
    return {std::move(text), 1.0, x, y, width, height};
}

OcrBlock grouped(std::string text, double x, double y, double width, double height,
                 std::uint32_t line, std::uint32_t paragraph) {
    OcrBlock block = word(std::move(text), x, y, width, height);
    block.line = line;
    block.paragraph = paragraph;
    return block;
}

// An upright page whose view starts at the user space origin.
std::string layer(const std::vector<OcrBlock>& blocks, double width, double height) {
    OcrFontCodes codes;
    return build_ocr_text_layer(blocks, {width, height}, codes);
}

TEST(OcrTextLayer, WritesTheWorkedExampleByteForByte) {
    const std::vector<OcrBlock> blocks = {word("Hello", 0.1, 0.5, 0.2, 0.02),
                                          word("World", 0.0, 0.25, 0.05, 0.015),
                                          word("x", 0.5, 0.5, 0.01, 0.001)};
    OcrFontCodes codes;
    EXPECT_EQ(build_ocr_text_layer(blocks, {612, 792}, codes),
              "BT\n"
              "3 Tr\n"
              "/Hlv 13.5 Tf\n"
              "61.2 396 Td\n"
              "363 Tz\n"
              "<00010002000300030004> Tj\n"
              "/Hlv 10.1 Tf\n"
              "-61.2 -198 Td\n"
              "121 Tz\n"
              "<00050004000600030007> Tj\n"
              "ET\n");
    // H e l o W r d, in order of first use; the skipped "x" takes no code.
    EXPECT_EQ(codes.characters(), (std::vector<char32_t>{'H', 'e', 'l', 'o', 'W', 'r', 'd'}));
}

TEST(OcrTextLayer, EmptyAndSkippedBlocks) {
    EXPECT_EQ(layer({}, 612, 792), "");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<OcrBlock> skipped = {
        word("", 0.1, 0.1, 0.1, 0.5),        // no text
        word("tiny", 0.1, 0.1, 0.1, 0.001),  // size below 1
        word("a", inf, 0.1, 0.1, 0.1),       // would write "inf"
        word("a", 0.1, nan, 0.1, 0.1),      word("a", 0.1, 0.1, nan, 0.1),
        word("a", 0.1, 0.1, 0.1, inf),
    };
    EXPECT_EQ(layer(skipped, 612, 792), "BT\n3 Tr\nET\n");
}

TEST(OcrTextLayer, WritesASizeOfExactlyOneAndSkipsBelow) {
    double height = 1.0 / 0.85;
    while (height * 0.85 < 1.0)
        height = std::nextafter(height, 2.0);
    while (std::nextafter(height, 0.0) * 0.85 >= 1.0)
        height = std::nextafter(height, 0.0);
    ASSERT_EQ(height * 0.85, 1.0);
    const std::vector<OcrBlock> one = {word("ab", 0, 0, 0.5, height)};
    EXPECT_TRUE(layer(one, 1, 1).starts_with("BT\n3 Tr\n/Hlv 1 Tf\n"));
    const std::vector<OcrBlock> below = {word("ab", 0, 0, 0.5, std::nextafter(height, 0.0))};
    EXPECT_EQ(layer(below, 1, 1), "BT\n3 Tr\nET\n");
}

TEST(OcrTextLayer, EveryCharacterTakesOneCodeAndOneGlyphWidth) {
    OcrFontCodes codes;
    const std::vector<OcrBlock> ascii = {word("ab", 0, 0, 0.1, 0.1)};
    // Two accented letters, a clef outside the BMP, a parenthesis, and a stray byte.
    const std::vector<OcrBlock> other = {word("\xc3\xa9\xc3\xa8", 0, 0, 0.1, 0.1),
                                         word("\xf0\x9d\x84\x9e(", 0, 0, 0.1, 0.1),
                                         word("a\xff", 0, 0, 0.1, 0.1)};
    EXPECT_NE(build_ocr_text_layer(ascii, {100, 100}, codes).find("\n118 Tz\n<00010002> Tj\n"),
              std::string::npos);
    const std::string text = build_ocr_text_layer(other, {100, 100}, codes);
    EXPECT_EQ(text,
              "BT\n3 Tr\n/Hlv 8.5 Tf\n0 0 Td\n118 Tz\n<00030004> Tj\n0 0 Td\n<00050006> Tj\n"
              "0 0 Td\n<00010007> Tj\nET\n");  // the same size and scaling are set once
    EXPECT_EQ(codes.characters(), (std::vector<char32_t>{'a', 'b', U'\u00e9', U'\u00e8',
                                                         U'\U0001D11E', '(', U'\uFFFD'}));
}

TEST(OcrTextLayer, ATurnedOrMovedViewIsMappedIntoUserSpace) {
    OcrFontCodes codes;
    const std::vector<OcrBlock> blocks = {word("ab", 0.5, 0.5, 0.1, 0.1)};
    const OcrPagePlacement turned{800, 600, {0, 1, -1, 0, 600, 0}};
    EXPECT_EQ(build_ocr_text_layer(blocks, turned, codes),
              "q\n0 1 -1 0 600 0 cm\nBT\n3 Tr\n/Hlv 51 Tf\n400 300 Td\n157 Tz\n"
              "<00010002> Tj\nET\nQ\n");
    const OcrPagePlacement moved{100, 100, {1, 0, 0, 1, 10.5, -20}};
    EXPECT_TRUE(
        build_ocr_text_layer(blocks, moved, codes).starts_with("q\n1 0 0 1 10.5 -20 cm\nBT\n"));
}

TEST(OcrTextLayer, EachMoveStartsFromThePreviousWordWithoutDrift) {
    const std::vector<OcrBlock> blocks = {word("a", 1.0 / 3, 0.5, 0.1, 0.1),
                                          word("a", 2.0 / 3, 0.5, 0.1, 0.1),
                                          word("a", 0.0, 0.25, 0.1, 0.1)};
    const std::string text = layer(blocks, 100, 100);
    EXPECT_NE(text.find("\n33.33 50 Td\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n33.34 0 Td\n"), std::string::npos) << text;  // to 66.67
    EXPECT_NE(text.find("\n-66.67 -25 Td\n"), std::string::npos) << text;
}

// The words of a line share its bottom and one font size, and every word but the last ends in a
// space that reaches the next word; the lines of a paragraph share the median line height.
TEST(OcrTextLayer, LinesShareABaselineAndParagraphsAFontSize) {
    const std::vector<OcrBlock> blocks = {
        grouped("ab", 0.1, 0.52, 0.1, 0.02, 1, 1), grouped("cd", 0.3, 0.5, 0.1, 0.04, 1, 1),
        grouped("ef", 0.1, 0.4, 0.1, 0.03, 2, 1), grouped("g", 0.1, 0.3, 0.05, 0.05, 3, 1),
        grouped("hi", 0.1, 0.1, 0.1, 0.02, 4, 2)};
    OcrFontCodes codes;
    // Line heights 0.04, 0.03 and 0.05 in paragraph 1: 4 points high, 3.4 points of font.
    // "ab " spans the 20 points to "cd" in three glyphs 1.7 points wide.
    EXPECT_EQ(build_ocr_text_layer(blocks, {100, 100}, codes),
              "BT\n3 Tr\n/Hlv 3.4 Tf\n"
              "10 50 Td\n392 Tz\n<000100020003> Tj\n"
              "20 0 Td\n294 Tz\n<00040005> Tj\n"
              "-20 -10 Td\n<00060007> Tj\n"
              "0 -10 Td\n<0008> Tj\n"
              "/Hlv 1.7 Tf\n0 -20 Td\n588 Tz\n<0009000A> Tj\nET\n");
    EXPECT_EQ(codes.characters()[2], U' ');
}

// Words the recogniser put on one line but that stand in a column (a turned line), or that
// carry no line, are each written alone, as their own boxes say.
TEST(OcrTextLayer, WordsThatDoNotReadAcrossStandAlone) {
    const std::vector<OcrBlock> column = {grouped("ab", 0.5, 0.6, 0.02, 0.1, 1, 1),
                                          grouped("cd", 0.5, 0.4, 0.02, 0.1, 1, 1),
                                          grouped("ef", 0.5, 0.2, 0.02, 0.1, 1, 1)};
    std::vector<OcrBlock> alone = column;
    for (OcrBlock& block : alone)
        block.line = block.paragraph = 0;
    EXPECT_EQ(layer(column, 100, 100), layer(alone, 100, 100));
}

// On a skewed scan the baseline rises with the page's slope instead of sitting every word of
// the line on its lowest bottom.
TEST(OcrTextLayer, BaselinesFollowTheSkewOfThePage) {
    std::vector<OcrBlock> blocks;
    for (int i = 0; i < 5; ++i)
        blocks.push_back(grouped("ab", 0.1 + 0.15 * i, 0.5 + 0.015 * i, 0.1, 0.03, 1, 1));
    const std::string text = layer(blocks, 100, 100);
    // Each word 15 points on along the line and 1.5 points up.
    for (const char* move : {"\n10 50 Td\n", "\n15 1.5 Td\n"})
        EXPECT_NE(text.find(move), std::string::npos) << move << "\n" << text;
    EXPECT_EQ(text.find(" 0 Td\n"), std::string::npos) << text;
}

TEST(OcrTextLayer, FixedDecimalsRoundTheExactValueTiesToEven) {
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {0.125, 2, "0.12"}, {0.375, 2, "0.38"},
        {2.675, 2, "2.67"},  // 2.675 is below the tie
        {1.005, 2, "1.00"}, {0.25, 1, "0.2"},
        {0.75, 1, "0.8"},   {0.35, 1, "0.3"},
        {-0.0, 2, "-0.00"}, {-0.001, 2, "-0.00"},
        {0.0, 2, "0.00"},   {1e21, 1, "1000000000000000000000.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_fixed_decimals(c.value, c.decimals), c.text) << c.value;
}

}  // namespace
}  // namespace velloma
