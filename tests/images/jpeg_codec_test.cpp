/*
 * Exercises the JPEG codec through encode_jpeg, decode_jpeg and decode_image. The tests check that
 * round trips keep size and layout with pixels close, that quality and a byte limit steer the
 * output size, and that other layouts are converted before encoding. They also check the decoding
 * options for gray output and plain RGB samples, how CMYK and YCCK samples are read, and the
 * refusal of oversized or cut data. Sample pixels come from image_samples.h and the special JPEGs
 * from jpeg_samples.h; has_marker inspects the raw encoder output.
 */
#include <cstdio>

#include <gtest/gtest.h>

#include "image_samples.h"
#include "jpeg_samples.h"
#include "pdf/images/codecs/image_codecs.h"

namespace velloma {
namespace {

using test::gradient_rgb8;
using test::mean_abs_difference;

// Any 0xFF byte followed by the code counts, wherever it sits in the stream. The i + 1 bound keeps
// the pair read in range, so empty or one-byte input gives false.
bool has_marker(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker) {
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == marker)
            return true;
    return false;
}

// SOF0 present and SOF2 absent is how the test tells baseline output from progressive.
TEST(JpegCodec, RoundTripKeepsSizeLayoutAndPixelsClose) {
    const PixelImage rgb = gradient_rgb8(64, 48);
    auto jpeg = encode_jpeg(rgb, 85);
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_TRUE(has_marker(*jpeg, 0xC0)) << "baseline SOF0 expected";
    EXPECT_FALSE(has_marker(*jpeg, 0xC2)) << "progressive output is not baseline";
    auto back = decode_jpeg(*jpeg);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->width, 64u);
    EXPECT_EQ(back->height, 48u);
    EXPECT_EQ(back->layout, PixelLayout::Rgb8);
    // mean_abs_difference gives 1e9 when the lengths differ, so a wrongly sized decode also fails
    // here, not only a far-off one.
    EXPECT_LT(mean_abs_difference(back->data, rgb.data), 3.0);

    // The gray half goes through decode_image, which picks the codec itself; a one-component JPEG
    // must come back as Gray8.
    const PixelImage gray = to_gray8(rgb);
    auto gray_jpeg = encode_jpeg(gray, 85);
    ASSERT_TRUE(gray_jpeg);
    auto gray_back = decode_image(*gray_jpeg);
    ASSERT_TRUE(gray_back);
    EXPECT_EQ(gray_back->layout, PixelLayout::Gray8);
    EXPECT_LT(mean_abs_difference(gray_back->data, gray.data), 3.0);
}

TEST(JpegCodec, LowerQualityGivesSmallerFilesAndOtherLayoutsAreConverted) {
    PixelImage noisy = gradient_rgb8(96, 96);
    // Only the low eight bits of the shifted product reach each byte. That noise is what lower
    // quality can discard, making q35 smaller than q85.
    for (std::size_t i = 0; i < noisy.data.size(); ++i)
        noisy.data[i] ^= (i * 2654435761u) >> 27;
    auto q35 = encode_jpeg(noisy, 35);
    auto q85 = encode_jpeg(noisy, 85);
    ASSERT_TRUE(q35 && q85);
    EXPECT_LT(q35->size(), q85->size());

    // Alpha 0 must be dropped and not applied to the colour: the red sample still decodes near
    // 200.
    const PixelImage rgba = test::filled(8, 8, PixelLayout::RgbAlpha8, {200, 10, 10, 0});
    auto from_rgba = encode_jpeg(rgba, 90);
    ASSERT_TRUE(from_rgba);
    auto decoded = decode_jpeg(*from_rgba);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->layout, PixelLayout::Rgb8);
    EXPECT_NEAR(decoded->data[0], 200, 6);

    // A 16-bit gray image is narrowed before encoding and decodes as Gray8.
    const PixelImage gray16 = test::filled(8, 8, PixelLayout::Gray16, {0xFF, 0xFF});
    auto from_gray16 = encode_jpeg(gray16, 90);
    ASSERT_TRUE(from_gray16);
    EXPECT_EQ(decode_jpeg(*from_gray16)->layout, PixelLayout::Gray8);
}

// The limit must be larger than the output: full size + 1 yields the identical bytes, while
// exactly full size and 100 bytes both fail with jpeg_too_large_text.
TEST(JpegCodec, SizeLimitStopsWhenOutputReachesIt) {
    const PixelImage rgb = gradient_rgb8(128, 128);
    auto full = encode_jpeg(rgb, 85);
    ASSERT_TRUE(full);
    auto one_more = encode_jpeg(rgb, 85, full->size() + 1);
    ASSERT_TRUE(one_more);
    EXPECT_EQ(*one_more, *full);
    EXPECT_EQ(encode_jpeg(rgb, 85, full->size()).error(), jpeg_too_large_text);
    EXPECT_EQ(encode_jpeg(rgb, 85, 100).error(), jpeg_too_large_text);
}

// The floor lets a "not smaller" answer skip the encoder; it must never exceed a real JPEG.
TEST(JpegCodec, NoJpegIsShorterThanTheFloor) {
    // A wide 1000 x 7 strip and a large image sit beside small ones. Flat content at quality 1
    // gives about the smallest encoding, so these are the cases closest to the floor.
    for (auto [w, h] : {std::pair{8u, 8u}, {64u, 48u}, {1000u, 7u}, {2000u, 1500u}}) {
        for (const PixelImage& image : {test::filled(w, h, PixelLayout::Gray8, {255}),
                                        test::filled(w, h, PixelLayout::Rgb8, {0, 0, 0})}) {
            auto jpeg = encode_jpeg(image, 1);
            ASSERT_TRUE(jpeg);
            EXPECT_GE(jpeg->size(), jpeg_length_floor(w, h)) << w << " x " << h;
        }
    }
}

TEST(JpegCodec, GrayTargetDecodesColourStraightToLuma) {
    auto jpeg = encode_jpeg(test::filled(16, 16, PixelLayout::Rgb8, {255, 255, 255}), 90);
    ASSERT_TRUE(jpeg);
    // The first option asks for gray output straight from the colour data: 16 x 16 gives 256
    // one-byte samples, and white stays at least 253.
    auto gray = decode_jpeg(*jpeg, JpegDecodeOptions{true, std::nullopt});
    ASSERT_TRUE(gray);
    EXPECT_EQ(gray->layout, PixelLayout::Gray8);
    EXPECT_EQ(gray->data.size(), 256u);
    EXPECT_GE(gray->data[0], 253);
}

// PDF reads the samples of CMYK and YCCK JPEGs as inks even when an Adobe marker is present
// (libjpeg writes one for both); taking them as inverted (as for standalone Photoshop files)
// turns white paper black.
TEST(JpegCodec, CmykAndYcckSamplesAreInksAsInPdf) {
    struct Case {
        std::vector<std::uint8_t> inks;
        std::array<int, 3> rgb;
    };
    const Case cases[] = {
        {{0, 255, 255, 0}, {255, 0, 0}},  // magenta + yellow = red
        {{0, 0, 0, 0}, {255, 255, 255}},  // no ink
        {{0, 0, 0, 255}, {0, 0, 0}},      // full black
        {{255, 0, 0, 0}, {0, 255, 255}},  // cyan
    };
    // Every ink case is stored once as CMYK and once as YCCK; both must give the same RGB.
    for (J_COLOR_SPACE as : {JCS_CMYK, JCS_YCCK}) {
        for (const Case& c : cases) {
            auto decoded = decode_image(test::solid_jpeg(c.inks, as));
            ASSERT_TRUE(decoded) << decoded.error();
            ASSERT_EQ(decoded->layout, PixelLayout::Rgb8);
            // (8 * 16 + 8) * 3 is the first sample of the pixel at row 8, column 8 of the 16-wide
            // image, away from block edges.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(decoded->data[(8 * 16 + 8) * 3 + k], c.rgb[k], 8)
                    << "space " << as << " channel " << k;
        }
    }
}

TEST(JpegCodec, ColorTransformZeroMeansThePlainSamplesAreRgb) {
    const auto jpeg = test::unmarked_rgb_jpeg();
    // The second option false means the stored samples are RGB: red 220, 20, 20 comes back with R
    // near 220 and G near 20.
    auto as_rgb = decode_jpeg(jpeg, JpegDecodeOptions{false, false});
    ASSERT_TRUE(as_rgb) << as_rgb.error();
    EXPECT_NEAR(as_rgb->data[0], 220, 6);
    EXPECT_NEAR(as_rgb->data[1], 20, 6);
    auto as_ycc = decode_jpeg(jpeg);  // what the markers alone suggest: a colour shift
    ASSERT_TRUE(as_ycc);
    // With defaults the three unmarked components are transformed, moving green by more than 40.
    EXPECT_GT(std::abs(int(as_ycc->data[1]) - 20), 40);
}

TEST(JpegCodec, RefusesHugeAndBrokenData) {
    auto jpeg = encode_jpeg(gradient_rgb8(8, 8), 80);
    ASSERT_TRUE(jpeg);
    std::vector<std::uint8_t> huge = *jpeg;
    // After FF C0 come two length bytes and one precision byte, so height sits at i + 5..i + 6 and
    // width at i + 7..i + 8. The i + 8 bound keeps these writes inside the buffer.
    for (std::size_t i = 0; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {  // SOF0: height and width follow
            huge[i + 5] = huge[i + 7] = 0xFD;
            huge[i + 6] = huge[i + 8] = 0xE8;
            break;
        }
    auto refused = decode_jpeg(huge);
    ASSERT_FALSE(refused);
    // The refusal text must carry that figure.
    EXPECT_NE(refused.error().find("536870912"), std::string::npos) << refused.error();

    // SOI, then an APP0 marker whose segment stops after one byte: decode_image must fail with a
    // non-empty message.
    std::vector<std::uint8_t> broken{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x00};
    auto bad = decode_image(broken);
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().empty());
}

}  // namespace
}  // namespace velloma
