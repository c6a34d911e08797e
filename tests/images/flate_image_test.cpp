/*
 * Tests decode_flate_image and flate_parameters. decode_flate_image takes already inflated sample
 * bytes, undoes an optional PNG or TIFF predictor, checks the length against width × height ×
 * channels, and returns a PixelImage in Rgb8 or Gray8 layout, converting CMYK and looking indexed
 * samples up in a palette. Each test builds the predicted rows by hand or with test::predicted,
 * then compares the data or the exact error text. The flate_parameters cases parse dictionaries
 * with QPDFObjectHandle::parse and check which predictor and geometry are read and which defaults
 * fill the gaps.
 */
#include <gtest/gtest.h>

#include "image_samples.h"
#include "pdf/images/flate_image.h"

namespace velloma {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ColourInfo is a channel count and an optional palette; these three have no palette, so their
// samples are taken as device colour.
const ColourInfo rgb{3, std::nullopt};
const ColourInfo gray{1, std::nullopt};
const ColourInfo cmyk{4, std::nullopt};

// Bytes 0, 1, 2, … wrapping at 256, so for up to 256 bytes every position holds a distinct value
// and a shift, a dropped byte or a truncation shows in the comparison.
Bytes counting(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i);
    return b;
}

// Turns a Result into "ok" or its error text, so one EXPECT_EQ checks both success and the exact
// message.
std::string error_of(const Result<PixelImage>& image) {
    return image ? "ok" : image.error();
}

// /Predictor 15 /Colors 3 /Columns 10
const FlateParameters png_rgb10{8, 15, {3, 8, 10}};

// A 10 × 2 RGB image needs 10 × 2 × 3 = 60 bytes: 60 passes unchanged, 70 is accepted and cut to
// the first 60, and 59 fails.
TEST(FlateImage, LengthsAgainstWhatThePixelsNeed) {
    auto exact = decode_flate_image(counting(60), 10, 2, {}, rgb);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->layout, PixelLayout::Rgb8);
    EXPECT_EQ(exact->data, counting(60));
    auto longer = decode_flate_image(counting(70), 10, 2, {}, rgb);
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->data, counting(60));
    EXPECT_EQ(error_of(decode_flate_image(counting(59), 10, 2, {}, rgb)),
              "Data too short after predictor");
    // FlateParameters is ordered as bits per component, predictor, geometry; 16 bits are refused
    // here, whatever the predictor.
    EXPECT_EQ(error_of(decode_flate_image(counting(60), 10, 2, {16, 1, {}}, rgb)),
              "Unsupported BPC: 16");
    EXPECT_EQ(error_of(decode_flate_image(counting(60), 10, 2, {}, std::nullopt)),
              "Color info not pre-resolved");
    EXPECT_EQ(error_of(decode_flate_image(counting(60), 10, 2, {}, ColourInfo{2, std::nullopt})),
              "Unsupported channels");
}

// With Colors 3 and Columns 10 each PNG row is 1 filter byte + 30 sample bytes = 31 bytes, so 62
// bytes are exactly two rows.
TEST(FlateImage, PngPredictorRows) {
    // Rows of a filter byte and 30 bytes; None then Up.
    Bytes data(62, 0);
    for (int i = 0; i < 30; ++i)
        data[1 + i] = static_cast<std::uint8_t>(i);
    // Filter 2 (Up) adds the byte directly above, so row two decodes to 0 + 1, 1 + 1, …, i + 1.
    data[31] = 2;
    for (int i = 0; i < 30; ++i)
        data[32 + i] = 1;
    auto image = decode_flate_image(data, 10, 2, png_rgb10, rgb);
    ASSERT_TRUE(image) << image.error();
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(image->data[i], i);
        EXPECT_EQ(image->data[30 + i], i + 1);
    }
    // 61 bytes are not a whole number of 31-byte rows, so the predictor fails before any length
    // check on the pixels.
    EXPECT_EQ(error_of(decode_flate_image(Bytes(61, 0), 10, 2, png_rgb10, rgb)),
              "Predictor: PNG predictor 15: input 61 not divisible by stride 31");
    Bytes bad(62, 0);
    // Filter types run from 0 to 4 (Paeth is 4 below); 5 is rejected by name in the message.
    bad[31] = 5;
    EXPECT_EQ(error_of(decode_flate_image(bad, 10, 2, png_rgb10, rgb)),
              "Predictor: Unknown PNG filter type 5");
}

TEST(FlateImage, PngFilterArithmetic) {
    struct Case {
        const char* name;
        Bytes rows;  // a 2 x 2 gray image: filter byte and two bytes per row
        Bytes expected;
    };
    // Sub: 200, then 10 + 200 = 210. Paeth on row two: the first byte has a = 0, b = 10, c = 0, so
    // p = 10 and b is nearest, giving 5 + 10 = 15; the second has a = 15, b = 20, c = 10, p = 25,
    // distances 10, 5, 15, so again b, giving 5 + 20 = 25.
    const Case cases[] = {
        {"Sub adds the left byte", {1, 200, 10, 0, 0, 0}, {200, 210, 0, 0}},
        // a = 200, b = 100: adds 150, not (300 mod 256) / 2 = 22
        {"Average without overflow", {0, 100, 100, 3, 150, 0}, {100, 100, 200, 150}},
        {"Paeth picks b", {0, 10, 20, 4, 5, 5}, {10, 20, 15, 25}},
    };
    for (const Case& c : cases) {
        // Predictor 10 still reads a filter byte at the start of every row; geometry {1, 8, 2}
        // makes rows of 1 + 2 bytes, so six bytes are two rows.
        auto image = decode_flate_image(c.rows, 2, 2, {8, 10, {1, 8, 2}}, gray);
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->data, c.expected) << c.name;
    }
}

// TIFF predictor 2 with rows of 4 one-byte samples adds each byte to its left neighbour: 10, 10+1,
// 11+1, 12+1 and 20, 22, 24, 26. The sum restarts at 20 instead of carrying on from 13, and the 16
// bytes form four rows.
TEST(FlateImage, TiffPredictorRestoresEachRowOnItsOwn) {
    auto image = decode_flate_image(Bytes{10, 1, 1, 1, 20, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0}, 4, 4,
                                    {8, 2, {1, 8, 4}}, gray);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(Bytes(image->data.begin(), image->data.begin() + 8),
              (Bytes{10, 11, 12, 13, 20, 22, 24, 26}));
    // 17 bytes are not a whole number of 4-byte TIFF rows.
    EXPECT_EQ(error_of(decode_flate_image(Bytes(17, 0), 4, 4, {8, 2, {1, 8, 4}}, gray)),
              "Predictor: TIFF predictor: input 17 not divisible by row 4");
}

// The 72 samples are always the same, but the predictor rows are cut by the parameters' geometry
// rather than the image's. Four-bit colours with Colors 4 give 4 × 4 × 9 / 8 = 18 bytes a row and
// 4 × 4 / 8 = 2 bytes a pixel; Columns 12 of RGB give 36-byte rows, two per image.
TEST(FlateImage, PredictorRowsFollowTheParametersGeometry) {
    // A 6 x 4 RGB image of distinct bytes, predicted with other geometries than its samples.
    const Bytes samples = counting(6 * 4 * 3);
    struct Case {
        const char* name;
        std::int64_t predictor;
        PredictorGeometry geometry;
        std::size_t row, bpp;
    };
    const Case cases[] = {
        {"PNG, one gray row of 3 x width bytes", 15, {1, 8, 18}, 18, 1},
        {"PNG, the image's own geometry", 15, {3, 8, 6}, 18, 3},
        {"PNG, four-bit colours: half-width rows of two bytes a pixel", 12, {4, 4, 9}, 18, 2},
        {"PNG, rows of two image rows", 10, {3, 8, 12}, 36, 3},
        {"TIFF, one gray row of 3 x width bytes", 2, {1, 8, 18}, 18, 1},
        {"TIFF, the image's own geometry", 2, {3, 8, 6}, 18, 3},
    };
    for (const Case& c : cases) {
        // test::predicted applies the forward filter with the given row length and bytes per
        // pixel, PNG when the predictor is 10 or more, TIFF otherwise.
        const Bytes data = test::predicted(samples, c.row, c.bpp, c.predictor >= 10);
        auto image = decode_flate_image(data, 6, 4, {8, c.predictor, c.geometry}, rgb);
        ASSERT_TRUE(image) << c.name << ": " << image.error();
        EXPECT_EQ(image->data, samples) << c.name;
    }
}

// Rows of 1 + 1 bytes give 50 / 2 = 25 samples, also short of 72. With Columns 2147483647 the
// stride is 1 + 2147483647 = 2147483648. For the INT64_MAX geometry the stride is reported as 2^64
// − 1, not as a wrapped product, and Colors 0 or 3 bits per component are refused as a set.
TEST(FlateImage, PredictorGeometryErrors) {
    struct Case {
        std::int64_t predictor;
        PredictorGeometry geometry;
        std::size_t length;
        const char* error;
    };
    const Case cases[] = {
        // Rows of 6 + 1 bytes hold only 24 of the 72 samples.
        {15, {1, 8, 6}, 28, "Data too short after predictor"},
        {15, {1, 8, 1}, 50, "Data too short after predictor"},
        {2, {1, 8, 5}, 72, "Predictor: TIFF predictor: input 72 not divisible by row 5"},
        {2, {3, 16, 6}, 72, "Predictor: TIFF predictor: 16 bits per component unsupported"},
        {15,
         {0, 8, 6},
         72,
         "Predictor: predictor parameters Colors 0, BitsPerComponent 8, Columns 6 are not valid"},
        {15,
         {3, 3, 6},
         72,
         "Predictor: predictor parameters Colors 3, BitsPerComponent 3, Columns 6 are not valid"},
        // A row longer than the data fails on the length, without a row of that size.
        {15,
         {1, 8, 2147483647},
         72,
         "Predictor: PNG predictor 15: input 72 not divisible by stride 2147483648"},
        {15,
         {INT64_MAX, 16, INT64_MAX},
         72,
         "Predictor: PNG predictor 15: input 72 not divisible by stride 18446744073709551615"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(error_of(decode_flate_image(Bytes(c.length, 0), 6, 4,
                                              {8, c.predictor, c.geometry}, rgb)),
                  c.error)
            << c.predictor << " " << c.geometry.columns;
}

// The predictor must be an integer: 12.0 is a real and yields 1, as does a missing entry. An array
// of DecodeParms is read through its first dictionary, and a top-level /BitsPerComponent changes
// only bits_per_component.
TEST(FlateImage, PredictorParametersAsStored) {
    struct Case {
        const char* dictionary;
        std::int64_t predictor;
    };
    const Case cases[] = {
        {"<< /DecodeParms << /Predictor 15 /Colors 3 /Columns 10 >> >>", 15},
        {"<< /Filter [/FlateDecode] /DecodeParms [<< /Predictor 15 >>] >>", 15},
        {"<< /DecodeParms << /Predictor 12.0 >> >>", 1},
        {"<< /DecodeParms << /Predictor 1 >> >>", 1},
        {"<< >>", 1},
        {"<< /BitsPerComponent 16 >>", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(flate_parameters(QPDFObjectHandle::parse(c.dictionary)).predictor, c.predictor)
            << c.dictionary;
    const FlateParameters given = flate_parameters(QPDFObjectHandle::parse(
        "<< /DecodeParms [<< /Predictor 15 /Colors 4 /BitsPerComponent 4 /Columns 9 >>] >>"));
    EXPECT_EQ(given.geometry.colors, 4);
    EXPECT_EQ(given.geometry.bits_per_component, 4);
    EXPECT_EQ(given.geometry.columns, 9);
    // A predictor without geometry gets Colors 1, BitsPerComponent 8 and Columns 1.
    const FlateParameters defaults =
        flate_parameters(QPDFObjectHandle::parse("<< /DecodeParms << /Predictor 15 >> >>"));
    EXPECT_EQ(defaults.geometry.colors, 1);
    EXPECT_EQ(defaults.geometry.bits_per_component, 8);
    EXPECT_EQ(defaults.geometry.columns, 1);
    EXPECT_EQ(
        flate_parameters(QPDFObjectHandle::parse("<< /BitsPerComponent 16 >>")).bits_per_component,
        16);
    EXPECT_EQ(flate_parameters(QPDFObjectHandle::parse("<< >>")).bits_per_component, 8);
}

// Each channel works out as 255 × (1 − ink / 255) × (1 − k / 255), computed in float and
// truncated. For {100, 0, 0, 100} red is 155 × 155 / 255 ≈ 94.2 → 94 and green and blue are 155.
TEST(FlateImage, CmykConversionInSinglePrecision) {
    struct Case {
        Bytes cmyk;
        Bytes rgb;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {255, 255, 255}},
        {{255, 0, 0, 0}, {0, 255, 255}},
        {{0, 0, 0, 255}, {0, 0, 0}},
        {{128, 0, 0, 0}, {126, 255, 255}},  // the float product lands just below 127
        {{254, 0, 0, 0}, {0, 255, 255}},    // and just below 1
        {{100, 0, 0, 100}, {94, 155, 155}},
    };
    for (const Case& c : cases) {
        Bytes data;
        // Sixteen copies fill the 4 × 4 image, so the length check passes and only the first pixel
        // is compared.
        for (int i = 0; i < 16; ++i)
            data.insert(data.end(), c.cmyk.begin(), c.cmyk.end());
        auto image = decode_flate_image(data, 4, 4, {}, cmyk);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->layout, PixelLayout::Rgb8);
        EXPECT_EQ(Bytes(image->data.begin(), image->data.begin() + 3), c.rgb) << int(c.cmyk[0]);
    }
}

TEST(FlateImage, IndexedPixelsThroughThePalette) {
    // A palette is its entry bytes and the channel count of its base space; four one-byte entries
    // here.
    const ColourInfo gray_palette{1, Palette{{0, 80, 160, 240}, 1}};
    auto image = decode_flate_image(Bytes{0, 1, 2, 3, 9, 255, 0, 0}, 4, 2, {}, gray_palette);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->layout, PixelLayout::Gray8);
    EXPECT_EQ(image->data, (Bytes{0, 80, 160, 240, 240, 240, 0, 0}));  // 9 and 255 clamp to entry 3

    // Two RGB entries of three bytes each: index 1 gives 4, 5, 6 and index 0 gives 1, 2, 3.
    const ColourInfo rgb_palette{1, Palette{{1, 2, 3, 4, 5, 6}, 3}};
    auto colour = decode_flate_image(Bytes{1, 0, 0, 0}, 4, 1, {}, rgb_palette);
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->layout, PixelLayout::Rgb8);
    EXPECT_EQ(colour->data, (Bytes{4, 5, 6, 1, 2, 3, 1, 2, 3, 1, 2, 3}));

    // A four-channel base is refused, as is a palette with no entries at all.
    EXPECT_EQ(
        error_of(decode_flate_image(Bytes(4, 0), 4, 1, {}, ColourInfo{1, Palette{Bytes(8, 0), 4}})),
        "Indexed base channels 4 unsupported");
    EXPECT_EQ(error_of(decode_flate_image(Bytes(4, 0), 4, 1, {}, ColourInfo{1, Palette{{}, 1}})),
              "Indexed palette has no entries");
}

}  // namespace
}  // namespace velloma
