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

TEST(OcrTextLayer, WritesTheWorkedExampleByteForByte) {
    const std::vector<OcrBlock> blocks = {word("Hello", 0.1, 0.5, 0.2, 0.02),
                                          word("World", 0.0, 0.25, 0.05, 0.015),
                                          word("x", 0.5, 0.5, 0.01, 0.001)};
    EXPECT_EQ(build_ocr_text_layer(blocks, 612, 792),
              "BT\n"
              "3 Tr\n"
              "/Hlv 13.464 Tf\n"
              "61.20 396.00 Td\n"
              "363.6 Tz\n"
              "(Hello) Tj\n"
              "-61.20 -396.00 Td\n"
              "/Hlv 10.097999999999999 Tf\n"
              "0.00 198.00 Td\n"
              "121.2 Tz\n"
              "(World) Tj\n"
              "-0.00 -198.00 Td\n"
              "ET\n");
}

TEST(OcrTextLayer, EmptyAndSkippedBlocks) {
    EXPECT_EQ(build_ocr_text_layer({}, 612, 792), "");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<OcrBlock> skipped = {
        word("", 0.1, 0.1, 0.1, 0.5),        // no text
        word("tiny", 0.1, 0.1, 0.1, 0.001),  // size below 1
        word("a", inf, 0.1, 0.1, 0.1),       // would write "inf"
        word("a", 0.1, nan, 0.1, 0.1),      word("a", 0.1, 0.1, nan, 0.1),
        word("a", 0.1, 0.1, 0.1, inf),
    };
    EXPECT_EQ(build_ocr_text_layer(skipped, 612, 792), "BT\n3 Tr\nET\n");
}

TEST(OcrTextLayer, WritesASizeOfExactlyOneAndSkipsBelow) {
    double height = 1.0 / 0.85;
    while (height * 0.85 < 1.0)
        height = std::nextafter(height, 2.0);
    while (std::nextafter(height, 0.0) * 0.85 >= 1.0)
        height = std::nextafter(height, 0.0);
    ASSERT_EQ(height * 0.85, 1.0);
    const std::vector<OcrBlock> one = {word("ab", 0, 0, 0.5, height)};
    EXPECT_TRUE(build_ocr_text_layer(one, 1, 1).starts_with("BT\n3 Tr\n/Hlv 1 Tf\n"));
    const std::vector<OcrBlock> below = {word("ab", 0, 0, 0.5, std::nextafter(height, 0.0))};
    EXPECT_EQ(build_ocr_text_layer(below, 1, 1), "BT\n3 Tr\nET\n");
}

TEST(OcrTextLayer, ScalesByUtf8BytesAndEscapesInOrder) {
    const std::vector<OcrBlock> ascii = {word("ab", 0, 0, 0.1, 0.1)};
    const std::vector<OcrBlock> accented = {word("\xc3\xa9\xc3\xa8", 0, 0, 0.1, 0.1)};
    EXPECT_NE(build_ocr_text_layer(ascii, 100, 100).find("\n117.6 Tz\n"), std::string::npos);
    EXPECT_NE(build_ocr_text_layer(accented, 100, 100).find("\n58.8 Tz\n(\xc3\xa9\xc3\xa8) Tj\n"),
              std::string::npos);

    const std::vector<OcrBlock> escapes = {word("a(b)c", 0, 0, 0.1, 0.1),
                                           word("a\\b", 0, 0, 0.1, 0.1),
                                           word("\\(x\ny", 0, 0, 0.1, 0.1)};
    const std::string layer = build_ocr_text_layer(escapes, 100, 100);
    EXPECT_NE(layer.find("\n(a\\(b\\)c) Tj\n"), std::string::npos);
    EXPECT_NE(layer.find("\n(a\\\\b) Tj\n"), std::string::npos);
    EXPECT_NE(layer.find("\n(\\\\\\(x\ny) Tj\n"), std::string::npos);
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
