/*
 * Checks how JSON text becomes compression settings and how results turn back into JSON records.
 * The `read` helper parses text with `json::parse` and hands the value to `read_settings_value`.
 * The value comes back either as `CompressSettings` or as one failure message, and the tests
 * compare that message word for word. The reader tests cover defaults, keys in any order, the
 * positional array form and each refusal. The writer tests pin the order of keys, the escaping of
 * quotes, how numbers are written and the optional keys that appear only when set.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "common/json_value.h"
#include "records/records_json.h"

namespace velloma {
namespace {

// A parse failure gets its own prefix, so a broken test input cannot pass for one of the reader's
// refusals checked below.
Result<CompressSettings> read(const std::string& text) {
    auto v = json::parse(text);
    if (!v)
        return fail("unparsable test input: " + v.error());
    return read_settings_value(*v);
}

// The text passed in is spliced in just before the closing brace, so it must begin with a comma.
// For example, with(R"(,"dpi":96)") ends in "ocr":false,"dpi":96}.
std::string with(const std::string& extra) {
    return R"({"inputPath":"in.pdf","outputPath":"out.pdf","preset":"balanced","ocr":false)" +
           extra + "}";
}

// Only inputPath, outputPath, preset and ocr are given, so dpi, forceGrayscale and autoGrayscale
// show their defaults: 0, false and true.
TEST(CompressSettingsReader, FillsDefaultsForTheFourRequiredKeys) {
    auto s = read(with(""));
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->inputPath, "in.pdf");
    EXPECT_EQ(s->outputPath, "out.pdf");
    EXPECT_EQ(s->preset, Preset::balanced);
    EXPECT_FALSE(s->ocr);
    EXPECT_EQ(s->dpi, 0u);
    EXPECT_FALSE(s->forceGrayscale);
    EXPECT_TRUE(s->autoGrayscale);
}

TEST(CompressSettingsReader, ReadsEveryKeyInAnyOrderAndSkipsUnknownOnes) {
    // The unknown keys are skipped along with their nested values, and "Preset" counts as unknown,
    // so keys match case-sensitively. A preset may also be written as a one-key map whose value is
    // null. 4294967295 is the largest u32, and an empty outputPath is accepted.
    auto s =
        read(R"({"x":{"deep":[1,{}]},"autoGrayscale":false,"dpi":4294967295,"ocr":true,)"
             R"("forceGrayscale":true,"preset":{"ultra":null},"outputPath":"","inputPath":"a",)"
             R"("Preset":5})");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->preset, Preset::ultra);
    EXPECT_EQ(s->dpi, 4294967295u);
    EXPECT_TRUE(s->ocr);
    EXPECT_TRUE(s->forceGrayscale);
    EXPECT_FALSE(s->autoGrayscale);
    EXPECT_EQ(s->outputPath, "");
}

// These cases show the rules. Missing fields are reported in the order inputPath, preset, ocr. A
// repeated key is refused. A NUL in a path is refused and shown as \0. dpi must be a whole number
// within u32. A map preset needs exactly one key with a null value. The array form takes 4 to 7
// elements, and a wrong element type is reported by its position's type.
TEST(CompressSettingsReader, RefusesWithTheReaderMessages) {
    struct Case {
        std::string json;
        std::string message;
    };
    const Case cases[] = {
        {R"("x")", R"(invalid type: string "x", expected struct CompressSettings)"},
        {"null", "invalid type: null, expected struct CompressSettings"},
        {with(R"(,"dpi":null)"), "invalid type: null, expected u32"},
        {with(R"(,"dpi":150.0)"), "invalid type: floating point `150.0`, expected u32"},
        {with(R"(,"dpi":"150")"), R"(invalid type: string "150", expected u32)"},
        {with(R"(,"dpi":4294967296)"), "invalid value: integer `4294967296`, expected u32"},
        {with(R"(,"dpi":-1)"), "invalid value: integer `-1`, expected u32"},
        {with(R"(,"forceGrayscale":1)"), "invalid type: integer `1`, expected a boolean"},
        {R"({"inputPath":3})", "invalid type: integer `3`, expected a string"},
        {R"({"outputPath":"victim.pdf\u0000-compressed.pdf"})",
         R"(invalid value: string "victim.pdf\0-compressed.pdf", expected a path without NUL )"
         "characters"},
        {R"(["\u0000"])", R"(invalid value: string "\0", expected a path without NUL characters)"},
        {R"({"preset":"Ultra"})",
         "unknown variant `Ultra`, expected one of `none`, `maximum`, `balanced`, `quality`, "
         "`ultra`"},
        {R"({"preset":{"ultra":1}})", "invalid type: integer `1`, expected unit"},
        {R"({"preset":{}})", "invalid value: map, expected map with a single key"},
        {R"({"preset":{"ultra":null,"none":null}})",
         "invalid value: map, expected map with a single key"},
        {R"({"preset":2})", "invalid type: integer `2`, expected string or map"},
        {R"({"inputPath":"a","outputPath":"b"})", "missing field `preset`"},
        {R"({"preset":"none","inputPath":"a","outputPath":"b"})", "missing field `ocr`"},
        {R"({"outputPath":"b"})", "missing field `inputPath`"},
        {with(R"(,"ocr":true)"), "duplicate field `ocr`"},
        {R"(["a","b","none"])",
         "invalid length 3, expected struct CompressSettings with 7 elements"},
        {R"([1])", "invalid type: integer `1`, expected a string"},
        {R"(["a","b","none",false,0,false,true,null])",
         "invalid length 8, expected fewer elements in array"},
        {R"(["a","b","none",false,null])", "invalid type: null, expected u32"},
    };
    for (const auto& c : cases) {
        auto s = read(c.json);
        // ASSERT_FALSE stops at the first input that is wrongly accepted, since its error() would
        // have nothing to compare.
        ASSERT_FALSE(s) << c.json;
        EXPECT_EQ(s.error(), c.message) << c.json;
    }
}

// The array form is positional: inputPath, outputPath, preset and ocr, then optionally dpi,
// forceGrayscale and autoGrayscale. Trailing elements that are left out take the same defaults as
// absent keys.
TEST(CompressSettingsReader, ReadsTheArrayFormWithDefaults) {
    auto s = read(R"(["a","b","maximum",true])");
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->preset, Preset::maximum);
    EXPECT_TRUE(s->ocr);
    EXPECT_EQ(s->dpi, 0u);
    EXPECT_TRUE(s->autoGrayscale);
    auto full = read(R"(["a","b","quality",false,96,true,false])");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->dpi, 96u);
    EXPECT_TRUE(full->forceGrayscale);
    EXPECT_FALSE(full->autoGrayscale);
}

TEST(RecordWriters, WriteKeysInDeclaredOrder) {
    // The aggregate fills the fields in declaration order. The four nullopt fields are the
    // optional OCR outputs, and none of them is written while unset.
    CompressResult r{"out \"x\".pdf", 10,           20,           1.5,         3, 1,
                     std::nullopt,    std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(write_compress_result(r),
              R"({"outputPath":"out \"x\".pdf","outputSize":10,"inputSize":20,"duration":1.5,)"
              R"("imagesProcessed":3,"imagesConvertedToGrayscale":1})");
    // The OCR failure comes last, and only when there is one.
    r.ocrError = "OCR: cannot load PDF: \"x\"";
    EXPECT_EQ(write_compress_result(r),
              R"({"outputPath":"out \"x\".pdf","outputSize":10,"inputSize":20,"duration":1.5,)"
              R"("imagesProcessed":3,"imagesConvertedToGrayscale":1,)"
              R"("ocrError":"OCR: cannot load PDF: \"x\""})");
    // Then its kind and the pages that got a layer, when OCR was asked for.
    r.ocrReason = "other";
    r.ocrLayeredPages = 0;
    r.ocrPages = 6;
    EXPECT_EQ(write_compress_result(r),
              R"({"outputPath":"out \"x\".pdf","outputSize":10,"inputSize":20,"duration":1.5,)"
              R"("imagesProcessed":3,"imagesConvertedToGrayscale":1,)"
              R"("ocrError":"OCR: cannot load PDF: \"x\"","ocrReason":"other",)"
              R"("ocrLayeredPages":0,"ocrPages":6})");

    std::string buffer;
    // The progress writer fills a buffer the caller supplies rather than returning a string. A
    // percent of 100.0 keeps its decimal point.
    write_compress_progress(buffer, {100.0, 2, 7});
    EXPECT_EQ(buffer, R"({"percent":100.0,"currentImage":2,"totalImages":7})");

    // Fields left unset are written with their zero and false defaults. 0.85f comes out as 0.85,
    // not as the longer decimal expansion of that float.
    ProbeResult p;
    p.pageCount = 2;
    p.fileName = "a.pdf";
    p.filePath = "/x/a.pdf";
    p.lossyImageRatio = 0.85f;
    EXPECT_EQ(write_probe_result(p),
              R"({"pageCount":2,"imageCount":0,"fileSize":0,"textPageCount":0,"isEncrypted":false,)"
              R"("filePath":"/x/a.pdf","fileName":"a.pdf","lossyImageRatio":0.85,)"
              R"("isLinearized":false,"usesObjectStreams":false,"likelyOptimized":false})");
    // A NaN ratio has no JSON number, so it is written as null.
    p.lossyImageRatio = std::nanf("");
    EXPECT_NE(write_probe_result(p).find(R"("lossyImageRatio":null,)"), std::string::npos);
}

}  // namespace
}  // namespace velloma
