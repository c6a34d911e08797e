/*
 * Checks read_ocr_output, which turns a recogniser's printed output into OcrBlocks: nothing, null
 * or an empty array give no blocks; one object, an array of objects or arrays of six values give
 * blocks in order; anything else is refused with an error quoting the start of the output. It also
 * checks the text helpers utf8_prefix and trimmed_process_text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ocr/ocr_output.h"

namespace velloma {
namespace {

const std::string hello =
    R"({"text":"Hello","confidence":1.0,"x":0.1,"y":0.5,"width":0.2,"height":0.02})";

TEST(OcrOutput, EmptyOutputsAnswerNoWords) {
    for (const char* text :
         {"", " \t\r\n", "null", "  null\n", "[]", " [ ] ", "\xc2\xa0null\xe3\x80\x80"}) {
        auto blocks = read_ocr_output(text);
        ASSERT_TRUE(blocks) << text;
        EXPECT_TRUE(blocks->empty()) << text;
    }
}

TEST(OcrOutput, ReadsOneObjectOrAnArrayInOrder) {
    auto one = read_ocr_output(hello + "\r\n");
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0], (OcrBlock{"Hello", 1.0, 0.1, 0.5, 0.2, 0.02}));

    auto two = read_ocr_output(
        "[" + hello +
        R"(,{"height":1,"width":0,"y":-2,"x":0,"confidence":1,"text":"W\u00f6rld","extra":[{"a":[1,{"b":null}]}]}])");
    ASSERT_TRUE(two) << two.error();
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].text, "Hello");
    EXPECT_EQ((*two)[1], (OcrBlock{"W\xc3\xb6rld", 1.0, 0.0, -2.0, 0.0, 1.0}));
}

// line and paragraph are optional and read as 0 unless they are whole numbers fitting an unsigned
// 32-bit value; a negative, fractional, quoted or too large value gives 0 without failing the
// block.
TEST(OcrOutput, ReadsLineAndParagraphNumbersWhenTheyAreWholeNumbers) {
    const struct {
        const char* keys;
        std::uint32_t line, paragraph;
    } cases[] = {
        {R"(,"line":3,"paragraph":2)", 3, 2},
        {R"(,"paragraph":1)", 0, 1},
        {R"(,"line":0,"paragraph":-1)", 0, 0},
        {R"(,"line":1.5,"paragraph":"2")", 0, 0},
        {R"(,"line":4294967296,"paragraph":4294967295)", 0, 4294967295},
    };
    for (const auto& c : cases) {
        auto blocks = read_ocr_output(hello.substr(0, hello.size() - 1) + c.keys + "}");
        ASSERT_TRUE(blocks) << c.keys;
        ASSERT_EQ(blocks->size(), 1u);
        EXPECT_EQ((*blocks)[0].line, c.line) << c.keys;
        EXPECT_EQ((*blocks)[0].paragraph, c.paragraph) << c.keys;
    }
}

TEST(OcrOutput, ReadsBlocksWrittenAsSixValueArrays) {
    // The six values are text, confidence, x, y, width and height in that order; 1e-1 reads as 0.1
    // and 2E0 as 2.
    auto nested = read_ocr_output(R"([["a",1,0.5,0.25,1e-1,2E0],["b",0,0,0,0,0]])");
    ASSERT_TRUE(nested);
    ASSERT_EQ(nested->size(), 2u);
    EXPECT_EQ((*nested)[0], (OcrBlock{"a", 1, 0.5, 0.25, 0.1, 2}));

    // The array-of-blocks reading fails on "a", so the whole array is one block.
    auto single = read_ocr_output(R"(["a",1,0.5,0.25,0.1,2])");
    ASSERT_TRUE(single);
    ASSERT_EQ(single->size(), 1u);
    EXPECT_EQ((*single)[0].text, "a");
}

TEST(OcrOutput, RefusesMalformedBlocksWithAPreview) {
    // Each required key must appear once, in lower case, with a value of its kind; an array block
    // needs exactly six values, and one bad element fails the whole array.
    const std::vector<std::string> unreadable = {
        R"({"text":"a","confidence":1,"x":0,"y":0,"width":0})",                   // no height
        R"({"text":"a","confidence":1,"x":0,"x":0,"y":0,"width":0,"height":0})",  // x twice
        R"({"text":"a","confidence":1,"x":null,"y":0,"width":0,"height":0})",     // null number
        R"({"text":"a","confidence":"1","x":0,"y":0,"width":0,"height":0})",      // string number
        R"({"text":5,"confidence":1,"x":0,"y":0,"width":0,"height":0})",          // number text
        R"({"Text":"a","confidence":1,"x":0,"y":0,"width":0,"height":0})",        // key case
        R"(["a",1,0,0,0])",                                                       // five values
        R"(["a",1,0,0,0,0,0])",                                                   // seven values
        R"([{"text":"a","confidence":1,"x":0,"y":0,"width":0,"height":0},3])",
        "true",
        "nul",
    };
    for (const std::string& text : unreadable) {
        auto blocks = read_ocr_output(text);
        ASSERT_FALSE(blocks) << text;
        EXPECT_EQ(blocks.error(), "Failed to parse OCR output: " + text);
    }
    // Text after a valid object fails the parse too; the preview is the output with its trailing
    // newline trimmed, cut to 100 bytes.
    auto warned = read_ocr_output(hello + "\nWARNING: something happened\n");
    ASSERT_FALSE(warned);
    EXPECT_EQ(warned.error(), "Failed to parse OCR output: " +
                                  (hello + "\nWARNING: something happened").substr(0, 100));
}

TEST(OcrOutput, PreviewEndsOnACharacterBoundary) {
    // The two-byte character fills bytes 99 and 100, so a 100-byte cut would split it and the
    // preview stops at 99. In utf8_prefix the three-byte character is dropped whole at a limit of
    // 4 and kept at 5.
    std::string output = std::string(99, 'x') + "\xc3\xa9" + std::string(49, 'y');
    ASSERT_EQ(output.size(), 150u);
    auto blocks = read_ocr_output(output);
    ASSERT_FALSE(blocks);
    EXPECT_EQ(blocks.error(), "Failed to parse OCR output: " + std::string(99, 'x'));
    EXPECT_EQ(utf8_prefix("ab\xe2\x82\xac", 4), "ab");
    EXPECT_EQ(utf8_prefix("ab\xe2\x82\xac", 5), "ab\xe2\x82\xac");
}

TEST(OcrOutput, InvalidUtf8BecomesReplacementCharacters) {
    // The stray 0xff byte becomes U+FFFD, encoded EF BF BD; trimmed_process_text does the same and
    // trims multi-byte and ASCII whitespace from both ends.
    auto blocks = read_ocr_output(
        "{\"text\":\"a\xff"
        "b\",\"confidence\":1,\"x\":0,\"y\":0,\"width\":0,\"height\":0}");
    ASSERT_TRUE(blocks);
    EXPECT_EQ((*blocks)[0].text,
              "a\xef\xbf\xbd"
              "b");
    EXPECT_EQ(trimmed_process_text("\xe2\x80\x83 message\xff\n\t"), "message\xef\xbf\xbd");
}

}  // namespace
}  // namespace velloma
