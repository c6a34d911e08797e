/*
 * Tests JPEG 2000 decoding on lossless data built by encode_jpx. It covers 8-bit RGB from both a
 * JP2 file and a raw codestream, and the widening of deep, signed and low-bit components to
 * full-range 8- or 16-bit samples. It also checks that decode_jpx_detailed tags each failure with
 * the stage, decode or to_pixels, where it happened.
 */
#include <cstring>

#include <openjpeg.h>

#include <gtest/gtest.h>

#include "jpx_samples.h"
#include "pdf/images/codecs/image_codecs.h"

namespace velloma {
namespace {

using test::Component;
using test::encode_jpx;

// index counts 16-bit samples, so the byte offset is index * 2. memcpy reads in host byte order
// without an aligned load.
std::uint16_t sample16(const PixelImage& image, std::size_t index) {
    std::uint16_t v;
    std::memcpy(&v, image.data.data() + index * 2, 2);
    return v;
}

TEST(JpxDecoder, EightBitRgbFromAJp2FileAndACodestream) {
    const std::vector<int> r{0, 255, 10, 20}, g{1, 2, 3, 4}, b{250, 0, 128, 64};
    for (bool jp2 : {true, false}) {
        auto image = decode_jpx(
            encode_jpx(2, 2, {{8, false, 1, r}, {8, false, 1, g}, {8, false, 1, b}}, jp2));
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->layout, PixelLayout::Rgb8);
        // The three planes come back interleaved: pixel 0 is (0, 1, 250) and pixel 1 is (255, 2,
        // 0).
        EXPECT_EQ(image->data,
                  (std::vector<std::uint8_t>{0, 1, 250, 255, 2, 0, 10, 3, 128, 20, 4, 64}));
    }
}

TEST(JpxDecoder, DeepSignedAndAlphaComponentsBecomeFullRangeSamples) {
    // 12-bit samples must be scaled to 16-bit, or they would come out near black.
    auto deep = decode_jpx(encode_jpx(2, 1, {{12, false, 1, {4095, 0}}}, false));
    ASSERT_TRUE(deep) << deep.error();
    EXPECT_EQ(deep->layout, PixelLayout::Gray16);
    // 4095, the 12-bit maximum, must reach 65535 and 0 stay 0.
    EXPECT_EQ(sample16(*deep, 0), 65535);
    EXPECT_EQ(sample16(*deep, 1), 0);

    // Signed 8-bit: -128 is the darkest, 127 the brightest.
    auto signed_gray = decode_jpx(encode_jpx(2, 1, {{8, true, 1, {-128, 127}}}, false));
    ASSERT_TRUE(signed_gray) << signed_gray.error();
    // The samples are offset by 128: -128 becomes 0 and 127 becomes 255.
    EXPECT_EQ(signed_gray->data, (std::vector<std::uint8_t>{0, 255}));

    // 4-bit gray with alpha keeps its alpha and is stretched to 8 bits.
    auto alpha = decode_jpx(encode_jpx(1, 1, {{4, false, 1, {15}}, {4, false, 1, {0}}}, false));
    ASSERT_TRUE(alpha) << alpha.error();
    EXPECT_EQ(alpha->layout, PixelLayout::GrayAlpha8);
    // 15, the 4-bit maximum, stretches to 255; the second component becomes alpha, giving
    // GrayAlpha8.
    EXPECT_EQ(alpha->data, (std::vector<std::uint8_t>{255, 0}));
}

TEST(JpxDecoder, FailuresTellDecodingFromPixelConversion) {
    auto garbage = decode_jpx_detailed(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().stage, JpxError::Stage::decode);

    std::vector<std::uint8_t> truncated =
        encode_jpx(8, 8, {{8, false, 1, std::vector<int>(64, 9)}}, false);
    // Keeping a third of the bytes may still decode, so the stage is checked only when decoding
    // fails.
    truncated.resize(truncated.size() / 3);
    auto cut = decode_jpx_detailed(truncated);
    if (!cut) {
        EXPECT_EQ(cut.error().stage, JpxError::Stage::decode);
    }

    const std::vector<int> full(16, 100), quarter(4, 100);
    // Subsampling 2 on a 4 x 4 image gives 2 x 2 chroma planes of four samples. Decoding succeeds,
    // and the conversion to pixels refuses them.
    auto subsampled = decode_jpx_detailed(encode_jpx(
        4, 4, {{8, false, 1, full}, {8, false, 2, quarter}, {8, false, 2, quarter}}, false));
    ASSERT_FALSE(subsampled);
    EXPECT_EQ(subsampled.error().stage, JpxError::Stage::to_pixels);
    EXPECT_EQ(subsampled.error().message, "components differ in size or sampling");
}

}  // namespace
}  // namespace velloma
