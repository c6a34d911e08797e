#include <cstring>

#include <openjpeg.h>

#include <gtest/gtest.h>

#include "pdf/compress/image_codecs.h"

namespace velloma {
namespace {

struct Component {
    std::uint32_t precision;
    bool is_signed;
    std::uint32_t subsampling;  // 1: full size
    std::vector<int> samples;   // width x height (at full size), row order
};

// The JP2 writer seeks back to fill in box lengths.
struct MemoryWriter {
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
};

OPJ_SIZE_T write_memory(void* buffer, OPJ_SIZE_T size, void* user) {
    auto* w = static_cast<MemoryWriter*>(user);
    if (w->bytes.size() < w->position + size)
        w->bytes.resize(w->position + size);
    std::memcpy(w->bytes.data() + w->position, buffer, size);
    w->position += size;
    return size;
}
OPJ_OFF_T skip_memory(OPJ_OFF_T count, void* user) {
    static_cast<MemoryWriter*>(user)->position += count;
    return count;
}
OPJ_BOOL seek_memory(OPJ_OFF_T to, void* user) {
    static_cast<MemoryWriter*>(user)->position = static_cast<std::size_t>(to);
    return OPJ_TRUE;
}

// Lossless JPEG 2000 of the given components, as a codestream or a JP2 file.
std::vector<std::uint8_t> encode_jpx(std::uint32_t width, std::uint32_t height,
                                     const std::vector<Component>& components, bool jp2) {
    std::vector<opj_image_cmptparm_t> parameters(components.size());
    for (std::size_t c = 0; c < components.size(); ++c) {
        auto& p = parameters[c];
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = components[c].subsampling;
        p.w = (width + p.dx - 1) / p.dx;
        p.h = (height + p.dy - 1) / p.dy;
        p.prec = components[c].precision;
        p.sgnd = components[c].is_signed;
    }
    const auto space = components.size() >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY;
    opj_image_t* image =
        opj_image_create(static_cast<OPJ_UINT32>(components.size()), parameters.data(), space);
    image->x0 = image->y0 = 0;
    image->x1 = width;
    image->y1 = height;
    for (std::size_t c = 0; c < components.size(); ++c)
        for (std::size_t i = 0; i < components[c].samples.size(); ++i)
            image->comps[c].data[i] = components[c].samples[i];
    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.numresolution = 1;
    opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &settings, image);
    MemoryWriter out;
    opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
    opj_stream_set_user_data(stream, &out, nullptr);
    opj_stream_set_write_function(stream, write_memory);
    opj_stream_set_skip_function(stream, skip_memory);
    opj_stream_set_seek_function(stream, seek_memory);
    const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    EXPECT_TRUE(ok);
    return out.bytes;
}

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
        EXPECT_EQ(image->data,
                  (std::vector<std::uint8_t>{0, 1, 250, 255, 2, 0, 10, 3, 128, 20, 4, 64}));
    }
}

TEST(JpxDecoder, DeepSignedAndAlphaComponentsBecomeFullRangeSamples) {
    // 12-bit samples must be scaled to 16-bit, or they would come out near black.
    auto deep = decode_jpx(encode_jpx(2, 1, {{12, false, 1, {4095, 0}}}, false));
    ASSERT_TRUE(deep) << deep.error();
    EXPECT_EQ(deep->layout, PixelLayout::Gray16);
    EXPECT_EQ(sample16(*deep, 0), 65535);
    EXPECT_EQ(sample16(*deep, 1), 0);

    // Signed 8-bit: -128 is the darkest, 127 the brightest.
    auto signed_gray = decode_jpx(encode_jpx(2, 1, {{8, true, 1, {-128, 127}}}, false));
    ASSERT_TRUE(signed_gray) << signed_gray.error();
    EXPECT_EQ(signed_gray->data, (std::vector<std::uint8_t>{0, 255}));

    // 4-bit gray with alpha keeps its alpha and is stretched to 8 bits.
    auto alpha = decode_jpx(encode_jpx(1, 1, {{4, false, 1, {15}}, {4, false, 1, {0}}}, false));
    ASSERT_TRUE(alpha) << alpha.error();
    EXPECT_EQ(alpha->layout, PixelLayout::GrayAlpha8);
    EXPECT_EQ(alpha->data, (std::vector<std::uint8_t>{255, 0}));
}

TEST(JpxDecoder, FailuresTellDecodingFromPixelConversion) {
    auto garbage = decode_jpx_detailed(std::vector<std::uint8_t>{1, 2, 3, 4, 5});
    ASSERT_FALSE(garbage);
    EXPECT_EQ(garbage.error().stage, JpxError::Stage::decode);

    std::vector<std::uint8_t> truncated =
        encode_jpx(8, 8, {{8, false, 1, std::vector<int>(64, 9)}}, false);
    truncated.resize(truncated.size() / 3);
    auto cut = decode_jpx_detailed(truncated);
    if (!cut) {
        EXPECT_EQ(cut.error().stage, JpxError::Stage::decode);
    }

    const std::vector<int> full(16, 100), quarter(4, 100);
    auto subsampled = decode_jpx_detailed(encode_jpx(
        4, 4, {{8, false, 1, full}, {8, false, 2, quarter}, {8, false, 2, quarter}}, false));
    ASSERT_FALSE(subsampled);
    EXPECT_EQ(subsampled.error().stage, JpxError::Stage::to_pixels);
    EXPECT_EQ(subsampled.error().message, "components differ in size or sampling");
}

}  // namespace
}  // namespace velloma
