/*
 * Tests the image recompression path. is_recompress_candidate picks image streams worth trying,
 * looks_gray samples pixels to choose gray output, and recompress_image reads a job
 * (read_image_job), decodes and re-encodes it as JPEG (reencode_image), then rewrites the stream's
 * data and dictionary. Any failure must leave the stream exactly as it was. Helpers build image
 * dictionaries with fmt, read raw stream bytes back through qpdf, and snapshot dictionary text
 * plus raw data to compare before and after. RecompressOptions holds quality, target dpi, a
 * force-gray flag and a flag under which one-component results count as gray.
 */
#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "image_samples.h"
#include "jpeg_samples.h"
#include "pdf/images/codecs/image_codecs.h"
#include "pdf/images/image_recompression.h"
#include "pdf_builder.h"

namespace velloma {
namespace {

using test::PdfBuilder;

// A smooth RGB image stored without compression: re-encoding always shrinks it.
std::string gradient_samples(std::uint32_t w, std::uint32_t h) {
    return test::bytes_text(test::gradient_rgb8(w, h).data);
}

// extra is spliced in before the closing >>, so each test adds its own ColorSpace, Filter,
// DecodeParms or mask entries; BitsPerComponent 8 is always present.
std::string image_dictionary(std::uint32_t w, std::uint32_t h, const std::string& extra) {
    return fmt::format(
        "<< /Type /XObject /Subtype /Image /Width {} /Height {} /BitsPerComponent 8 {} >>", w, h,
        extra);
}

// getRawStreamData returns the stored bytes without applying the filters, so tests see the encoded
// JPEG or the untouched input.
std::string raw_data(QPDFObjectHandle stream) {
    auto data = stream.getRawStreamData();
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

std::vector<std::uint8_t> raw_bytes(QPDFObjectHandle stream) {
    const std::string data = raw_data(stream);
    return {data.begin(), data.end()};
}

// The defaulted == compares both the unparsed dictionary text and the raw bytes, so any rewritten
// key or byte breaks equality.
struct Snapshot {
    std::string dictionary, data;
    bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot(QPDFObjectHandle stream) {
    return {stream.getDict().unparse(), raw_data(stream)};
}

// Candidates need an image stream with a literal integer BitsPerComponent of 8, or 16 under Flate,
// literal dimensions and a filter chain made of known filters. A chain is refused when
// ASCII85Decode precedes FlateDecode, and a real 8.0 or a missing BitsPerComponent is refused.
TEST(RecompressCandidate, OnlyStoredImagesOfEightBitsAndKnownFilters) {
    PdfBuilder b;
    // An indirect integer object whose reference is used as /Height; that case is refused even
    // though the object holds 16.
    const auto ref = b.add_object("16").getObjGen();
    const std::string height_ref = fmt::format("{} {} R", ref.getObj(), ref.getGen());
    const std::vector<std::pair<std::string, bool>> cases = {
        {"<< /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 /Filter /DCTDecode >>", true},
        {"<< /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 16 /Filter /FlateDecode >>",
         true},
        {"<< /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 /Filter [/FlateDecode "
         "/DCTDecode] >>",
         true},
        {"<< /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 /Filter /JPXDecode >>", true},
        {"<< /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 1 /Filter /FlateDecode >>",
         false},
        {"<< /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 4 /Filter /FlateDecode >>",
         false},
        {"<< /Subtype /Image /Width 4 /Height 4 /Filter /JPXDecode >>", false},
        {"<< /Subtype /Image /Width 3 /Height 4 /BitsPerComponent 8 /Filter /DCTDecode >>", false},
        {"<< /Subtype /Image /Width 4 /Height " + height_ref +
             " /BitsPerComponent 8 /Filter /DCTDecode >>",
         false},
        {"<< /Subtype /Form /Width 4 /Height 4 /BitsPerComponent 8 /Filter /DCTDecode >>", false},
        {"<< /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 /Filter /LZWDecode >>", false},
        {"<< /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 /Filter [/ASCII85Decode "
         "/FlateDecode] >>",
         false},
        {"<< /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8.0 /Filter /DCTDecode >>",
         false},
    };
    for (const auto& [dictionary, candidate] : cases) {
        // The data is the single byte "x" in every case, so the decision rests on the dictionary
        // alone; nothing is decoded.
        QPDFObjectHandle stream = b.add_stream(dictionary, "x");
        EXPECT_EQ(is_recompress_candidate(stream.getObjGen(), stream).has_value(), candidate)
            << dictionary;
    }
    // The same dictionary as a plain object, not a stream, is never a candidate.
    QPDFObjectHandle not_stream = b.add_object(
        "<< /Subtype /Image /Width 4 /Height 4 /BitsPerComponent 8 /Filter /DCTDecode >>");
    EXPECT_FALSE(is_recompress_candidate(not_stream.getObjGen(), not_stream));
}

PixelImage rgb_with_gray_samples(std::uint32_t grayish_samples) {
    // 100 x 100: step 39, 257 samples at positions 0, 39, 78, ...; the others are tinted,
    // not strongly coloured.
    PixelImage image = test::filled(100, 100, PixelLayout::Rgb8, {140, 100, 120});
    for (std::uint32_t k = 0; k < grayish_samples; ++k) {
        // Pixel k × 39, three bytes per pixel.
        std::uint8_t* p = image.data.data() + std::size_t{k} * 39 * 3;
        // Green differs from red and from blue by 5, just inside the per-pixel gray limit.
        p[0] = 100, p[1] = 105, p[2] = 110;
    }
    return image;
}

// The pixel cases show the limit on green: a difference of 5 from red or blue passes, 6 fails,
// while red against blue is not compared, so 100 and 106 pass. For 16-bit samples 1281 is the
// first failing difference; {0x00, 0x05} is the green word 1280.
TEST(GrayDecision, SampledPixelsAgainstTheThreshold) {
    EXPECT_TRUE(looks_gray(rgb_with_gray_samples(245)));   // 245 / 257 = 0.953
    EXPECT_FALSE(looks_gray(rgb_with_gray_samples(244)));  // 0.949
    struct Case {
        std::vector<std::uint8_t> pixel;
        bool grayish;
    };
    const Case cases[] = {
        {{100, 105, 110}, true},
        {{100, 106, 100}, false},
        {{100, 103, 106}, true},  // red and blue are not compared
        {{0, 0, 0}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(looks_gray(test::filled(16, 16, PixelLayout::Rgb8, c.pixel)), c.grayish);
    // 16-bit samples use a threshold of 1281.
    EXPECT_TRUE(
        looks_gray(test::filled(4, 4, PixelLayout::Rgb16, {0, 0, 0x00, 0x05, 0, 0})));  // G = 1280
    EXPECT_FALSE(
        looks_gray(test::filled(4, 4, PixelLayout::Rgb16, {0, 0, 0x01, 0x05, 0, 0})));  // G = 1281
}

// One sampled pixel with any two channels 64 or more apart keeps the whole image in colour. 200,
// 168, 136 reach 64 between red and blue; 100, 137, 163 reach only 63 and stay gray.
TEST(GrayDecision, OneStronglyColouredSampleKeepsColour) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> pixel;  // at one sampled position of a gray image
        bool gray;
    };
    const Case cases[] = {
        {"magenta lettering", {255, 0, 255}, false},
        {"red against blue alone", {200, 168, 136}, false},   // 32, 32, 64
        {"scanner noise just below", {100, 137, 163}, true},  // 37, 26, 63
        {"pale yellow highlight", {255, 255, 190}, false},
    };
    for (const Case& c : cases) {
        PixelImage image = test::filled(100, 100, PixelLayout::Rgb8, {128, 128, 128});
        // Pixel 39 × 50 = 1950 is the sampled position with k = 50, so the inserted colour is
        // seen.
        std::copy(c.pixel.begin(), c.pixel.end(), image.data.begin() + 39 * 50 * 3);
        EXPECT_EQ(looks_gray(image), c.gray) << c.name;
    }
    // Between samples a coloured pixel is not seen.
    PixelImage unsampled = test::filled(100, 100, PixelLayout::Rgb8, {128, 128, 128});
    // Pixel 40 lies between the sampled pixels 39 and 78.
    unsampled.data[40 * 3] = 255;
    EXPECT_TRUE(looks_gray(unsampled));
    // 16-bit: 64 x 257 = 16448 apart (samples are native 16-bit words).
    for (const std::uint16_t blue : {0x8000 + 16448, 0x8000 + 16447}) {
        PixelImage wide = test::filled(100, 100, PixelLayout::Rgb16, {0, 0x80, 0, 0x80, 0, 0x80});
        // Byte offset of the blue word of pixel 1950: (pixel × 3 + 2) × 2.
        std::memcpy(wide.data.data() + (39 * 50 * 3 + 2) * 2, &blue, 2);
        // 16448 apart is colour, 16447 stays gray, so the comparison expects gray only for the
        // smaller value.
        EXPECT_EQ(looks_gray(wide), blue != 0x8000 + 16448) << blue;
    }
}

// The image is a 64 × 48 gradient stored at Flate level 0, so JPEG is smaller. Its Decode array [0
// 1 0 1 0 1] is the default and does not block the rewrite.
TEST(RecompressImage, ReplacesDataAndRewritesTheImageEntries) {
    PdfBuilder b;
    QPDFObjectHandle mask = b.add_stream(image_dictionary(64, 48, "/ColorSpace /DeviceGray"),
                                         std::string(64 * 48, '\x80'));
    const std::string mask_ref = fmt::format("/SMask {} 0 R", mask.getObjGen().getObj());
    QPDFObjectHandle image = b.add_stream(
        image_dictionary(
            64, 48,
            "/ColorSpace /DeviceRGB /Filter /FlateDecode /DecodeParms << /Predictor 1 >> "
            "/Decode [0 1 0 1 0 1] /Interpolate true " +
                mask_ref),
        test::deflate(gradient_samples(64, 48), 0));
    // The value inside the Result tells whether the output went gray; it is false because neither
    // flag applies to this colour image.
    auto gray = recompress_image(image, {60, 150, false, false}, ColourInfo{3, std::nullopt});
    ASSERT_TRUE(gray) << gray.error();
    EXPECT_FALSE(*gray);
    QPDFObjectHandle d = image.getDict();
    // Filter, Length and BitsPerComponent are rewritten and DecodeParms and Decode dropped, while
    // SMask, Interpolate, Width and ColorSpace carry over.
    EXPECT_EQ(d.getKey("/Filter").unparse(), "/DCTDecode");
    EXPECT_EQ(d.getKey("/Length").getIntValue(), static_cast<long long>(raw_data(image).size()));
    EXPECT_EQ(d.getKey("/BitsPerComponent").getIntValue(), 8);
    EXPECT_EQ(d.getKey("/ColorSpace").unparse(), "/DeviceRGB");
    EXPECT_EQ(d.getKey("/Width").getIntValue(), 64);
    EXPECT_FALSE(d.hasKey("/DecodeParms"));
    EXPECT_FALSE(d.hasKey("/Decode"));
    EXPECT_EQ(d.getKey("/SMask").getObjGen(), mask.getObjGen());
    EXPECT_TRUE(d.getKey("/Interpolate").getBoolValue());
    auto decoded = decode_jpeg(raw_bytes(image));
    ASSERT_TRUE(decoded);
    // The decoded JPEG must stay within a mean of 4 levels of the source gradient.
    EXPECT_LT(test::mean_abs_difference(decoded->data, test::gradient_rgb8(64, 48).data), 4.0);
}

TEST(RecompressImage, GrayFlagsAndOneComponentOutput) {
    struct Case {
        RecompressOptions options;
        const char* colour_space;
        bool gray;
    };
    const Case cases[] = {
        {{60, 150, false, true}, "/DeviceGray", true},    // already gray, auto: counted as gray
        {{60, 150, false, false}, "/DeviceGray", false},  // no switch: one component, not counted
        {{60, 150, true, false}, "/DeviceGray", true},
    };
    for (const Case& c : cases) {
        PdfBuilder b;
        QPDFObjectHandle image = b.add_stream(
            image_dictionary(64, 48, "/ColorSpace /DeviceGray /Filter /FlateDecode"),
            test::deflate(test::bytes_text(to_gray8(test::gradient_rgb8(64, 48)).data), 0));
        // The source is the gradient reduced to gray8 and deflated at level 0.
        auto gray = recompress_image(image, c.options, ColourInfo{1, std::nullopt});
        ASSERT_TRUE(gray) << gray.error();
        EXPECT_EQ(*gray, c.gray);
        EXPECT_EQ(image.getDict().getKey("/ColorSpace").unparse(), c.colour_space);
    }
    // A colour image forced to gray.
    PdfBuilder b;
    QPDFObjectHandle image =
        b.add_stream(image_dictionary(64, 48, "/ColorSpace /DeviceRGB /Filter /FlateDecode"),
                     test::deflate(gradient_samples(64, 48), 0));
    // Forcing gray on a DeviceRGB image reports gray and changes ColorSpace to DeviceGray.
    EXPECT_TRUE(*recompress_image(image, {60, 150, true, false}, ColourInfo{3, std::nullopt}));
    EXPECT_EQ(image.getDict().getKey("/ColorSpace").unparse(), "/DeviceGray");
}

TEST(RecompressImage, IndexedPlainRgbAndCmykBecomeDeviceColour) {
    PdfBuilder b;
    std::string indices(64 * 48, '\0');
    for (std::size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<char>(i % 48 < 24);
    QPDFObjectHandle indexed = b.add_stream(
        image_dictionary(64, 48,
                         "/ColorSpace [/Indexed /DeviceRGB 1 <FF000000FF00>] /Filter /FlateDecode"),
        test::deflate(indices, 0));
    // The palette has two three-byte entries matching the lookup string, so samples become RGB and
    // ColorSpace becomes DeviceRGB.
    ASSERT_TRUE(recompress_image(indexed, {85, 300, false, true},
                                 ColourInfo{1, Palette{{255, 0, 0, 0, 255, 0}, 3}}));
    EXPECT_EQ(indexed.getDict().getKey("/ColorSpace").unparse(), "/DeviceRGB");

    // /ColorTransform 0: the JPEG's three components are R, G, B, not YCbCr.
    QPDFObjectHandle plain = b.add_stream(
        image_dictionary(
            16, 16,
            "/ColorSpace /DeviceRGB /Filter /DCTDecode /DecodeParms << /ColorTransform 0 >>"),
        test::bytes_text(test::unmarked_rgb_jpeg()));
    ASSERT_TRUE(recompress_image(plain, {35, 300, false, false}, ColourInfo{3, std::nullopt}));
    auto reencoded = decode_jpeg(raw_bytes(plain));
    ASSERT_TRUE(reencoded);
    // After one more lossy round the first pixel's green must come back within 12 of 20.
    EXPECT_NEAR(reencoded->data[1], 20, 12);

    QPDFObjectHandle cmyk =
        b.add_stream(image_dictionary(64, 48, "/ColorSpace /DeviceCMYK /Filter /FlateDecode"),
                     test::deflate(std::string(64 * 48 * 4, '\0'), 0));
    ASSERT_TRUE(recompress_image(cmyk, {85, 300, false, false}, ColourInfo{4, std::nullopt}));
    auto white = decode_jpeg(raw_bytes(cmyk));
    ASSERT_TRUE(white);
    EXPECT_GE(white->data[0], 250);
}

// Each of these fails and leaves the stream exactly as it was.
TEST(RecompressImage, FailuresLeaveTheImageUntouched) {
    PdfBuilder b;
    // A level-0 gradient that any JPEG beats, so in cases using it only the condition named in the
    // error can fail.
    const std::string big = test::deflate(gradient_samples(64, 48), 0);
    const std::string jpx_like = "\xFF\x4F\xFF\x51 not really";
    // A valid 64 × 48 JPEG at quality 90, used where the dictionary disagrees with its size or
    // colour model.
    const std::string jpeg = test::bytes_text(*encode_jpeg(test::gradient_rgb8(64, 48), 90));
    struct Case {
        std::string dictionary, data;
        std::optional<ColourInfo> colour;
        std::string error;
    };
    const ColourInfo rgb{3, std::nullopt};
    // The 40000 × 40000 case needs 40000 × 40000 × 3 = 4,800,000,000 sample bytes, more than
    // 536870912, and fails on that limit while its stream holds only 64 × 48 pixels. Decode
    // failures carry empty expected texts because their messages come from the decoders.
    const std::vector<Case> cases = {
        // Not smaller: a flat image that Flate already packs into a few bytes.
        {image_dictionary(
             64, 48, "/ColorSpace /DeviceRGB /Filter /FlateDecode /DecodeParms << /Predictor 1 >>"),
         test::deflate(std::string(64 * 48 * 3, '\x40')), rgb, "Recompressed image not smaller"},
        {image_dictionary(64, 48, "/ColorSpace /DeviceRGB /Filter /LZWDecode"), "abc", rgb,
         "Unsupported filter: LZWDecode"},
        {image_dictionary(64, 48, "/ColorSpace /DeviceRGB /Filter /FlateDecode"), "", rgb,
         "Empty stream"},
        {image_dictionary(64, 48, "/ColorSpace /DeviceRGB /Filter /FlateDecode"),
         "\x78\x9c\xff\xff", rgb, ""},
        {"<< /Subtype /Image /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode >>",
         big, rgb, "No dimensions"},
        {image_dictionary(64, 48, "/ColorSpace /DeviceRGB /Filter /FlateDecode"), big, std::nullopt,
         "Color info not pre-resolved"},
        {image_dictionary(64, 48, "/Filter /DCTDecode"), "not a jpeg", rgb, ""},
        {image_dictionary(64, 48, "/Filter /JPXDecode"), jpx_like, std::nullopt, ""},
        // Kept on purpose: re-encoding would change what the page shows.
        {image_dictionary(64, 48,
                          "/ColorSpace /DeviceRGB /Filter /FlateDecode /Decode [1 0 1 0 1 0]"),
         big, rgb, "Image has a non-default Decode array"},
        {image_dictionary(64, 48,
                          "/ColorSpace /DeviceRGB /Filter /FlateDecode /Mask [0 10 0 10 0 10]"),
         big, rgb, "Image has a colour-key Mask"},
        {image_dictionary(64, 48,
                          "/ColorSpace [/Lab << /WhitePoint [1 1 1] >>] /Filter /FlateDecode"),
         big, rgb, "Lab colour space kept as it is"},
        {image_dictionary(
             64, 48, "/ColorSpace [/Indexed [/Lab << >>] 1 <000000FFFFFF>] /Filter /FlateDecode"),
         test::deflate(std::string(64 * 48, '\1'), 0),
         ColourInfo{1, Palette{{0, 0, 0, 255, 255, 255}, 3}}, "Lab colour space kept as it is"},
        {image_dictionary(64, 48, "/ColorSpace /DeviceRGB /Filter /JPXDecode /SMaskInData 1"),
         jpx_like, rgb, "JPEG 2000 image carries its own soft mask"},
        // The page draws what the dictionary says; data of another size or colour model
        // would be another picture.
        {image_dictionary(4, 4, "/ColorSpace /DeviceRGB /Filter /DCTDecode"), jpeg, rgb,
         "Image data are 64 x 48, the dictionary says 4 x 4"},
        {image_dictionary(64, 48, "/ColorSpace /DeviceGray /Filter /DCTDecode"), jpeg,
         ColourInfo{1, std::nullopt}, "Colour space has 1 components, the data 3"},
        {image_dictionary(64, 48,
                          "/ColorSpace [/Separation /Black /DeviceCMYK 0] "
                          "/Filter /DCTDecode"),
         jpeg, std::nullopt, "Colour space kept for JPEG and JPEG 2000 data"},
        {image_dictionary(40000, 40000, "/ColorSpace /DeviceRGB /Filter /FlateDecode"), big, rgb,
         "Image of 40000 x 40000 needs more than 536870912 bytes of samples"},
        {image_dictionary(64, 48, "/ColorSpace /DeviceRGB /Filter [/FlateDecode /JBIG2Decode]"),
         big, rgb, "Filter chain decode failed: the filters cannot be decoded"},
        {image_dictionary(64, 48, "/ColorSpace /DeviceRGB /Filter [/DCTDecode /FlateDecode]"), jpeg,
         rgb, "Unsupported filter chain: DCTDecode before the last filter"},
        {image_dictionary(64, 48, "/ColorSpace /DeviceRGB /Filter [/FlateDecode 1 0 R]"), big, rgb,
         "Filter chain holds something other than a filter name"},
    };
    for (const Case& c : cases) {
        QPDFObjectHandle stream = b.add_stream(c.dictionary, c.data);
        const Snapshot before = snapshot(stream);
        // The fourth flag is set in every case, so no failure comes from the gray decision.
        auto result = recompress_image(stream, {60, 150, false, true}, c.colour);
        ASSERT_FALSE(result) << c.dictionary;
        // An empty expected text checks only that the call failed.
        if (!c.error.empty()) {
            EXPECT_EQ(result.error(), c.error) << c.dictionary;
        }
        // Equal snapshots prove neither a dictionary key nor a data byte changed on the failing
        // path.
        EXPECT_EQ(snapshot(stream), before) << c.dictionary;
    }
}

TEST(RecompressImage, ErrorTextsOfTheDecoders) {
    PdfBuilder b;
    // Every stream here lacks a ColorSpace, and the colour is passed as three channels, so only
    // the filter and data decide the outcome.
    const auto error_for = [&](const std::string& extra, const std::string& data) {
        const std::string dictionary = "<< /Subtype /Image /Width 64 /Height 48 " + extra + " >>";
        auto r = recompress_image(b.add_stream(dictionary, data), {60, 150, false, true},
                                  ColourInfo{3, std::nullopt});
        return r ? std::string("ok") : r.error();
    };
    // Each decoder's message starts with its own prefix; the rest is left to the library.
    EXPECT_TRUE(error_for("/Filter /FlateDecode", "\x78\x9c\xff\xff")
                    .starts_with("Flate decompress failed: zlib: "));
    EXPECT_TRUE(error_for("/Filter /DCTDecode", "\xFF\xD8\xFF\xE0 broken")
                    .starts_with("JPEG decode failed: "));
    EXPECT_TRUE(
        error_for("/Filter /JPXDecode", "garbage").starts_with("JPEG 2000 decode failed: "));
    // 16-bit Flate images are candidates but always refused here.
    EXPECT_EQ(error_for("/Filter /FlateDecode /BitsPerComponent 16",
                        test::deflate(std::string(64 * 48 * 6, 'a'))),
              "Unsupported BPC: 16");
}

// Below 72 dpi each side is scaled by dpi / 72 and rounded, with 1 as the floor: 1001 × 36 / 72 =
// 500.5 → 501, 100 × 71 / 72 ≈ 98.6 → 99, and 1000 × 10 / 72 ≈ 138.9 → 139 with width 4 × 10 / 72
// ≈ 0.56 → 1. At 72 dpi or above the size is kept.
TEST(RecompressImage, DownscalesOnlyBelowSeventyTwoDpi) {
    struct Case {
        std::uint32_t w, h;
        double dpi;
        std::uint32_t out_w, out_h;
    };
    const Case cases[] = {
        {1001, 600, 36, 501, 300}, {100, 100, 71, 99, 99},
        {100, 100, 72, 100, 100},  {120, 80, 300, 120, 80},
        {4, 1000, 10, 1, 139},     {1, 1000, 10, 1, 1000},  // 1 x 10 / 72 rounds to 0: no resize
    };
    for (const Case& c : cases) {
        // Stored uncompressed (level 0), so the JPEG is always smaller.
        const std::string packed = test::deflate(std::string(std::size_t{c.w} * c.h, '\x77'), 0);
        // The job is filled by hand, bypassing read_image_job: a filter name without its slash,
        // the stored bytes, the size and the colour.
        ImageJob job;
        job.filter = "FlateDecode";
        job.stored.assign(packed.begin(), packed.end());
        job.width = c.w;
        job.height = c.h;
        job.colour = ColourInfo{1, std::nullopt};
        auto image = reencode_image(job, {60, c.dpi, false, false});
        ASSERT_TRUE(image) << image.error();
        EXPECT_EQ(image->width, c.out_w) << c.dpi;
        EXPECT_EQ(image->height, c.out_h) << c.dpi;
    }
}

// PNG, GIF or TIFF data in a DCT stream are decoded whole: their header's size is compared
// with the dictionary's, and counts for memory, before any decoding.
TEST(RecompressImage, SizesOfOtherFormatsInDctStreamsAreReadFirst) {
    PdfBuilder b;
    const PixelImage pixels = test::gradient_rgb8(64, 48);
    // PNG data at compression level 6, placed in a DCT stream below.
    const std::string png = test::bytes_text(encode_png(pixels, 6).value());
    for (const auto& [w, h] : {std::pair{16u, 16u}, {64u, 48u}}) {
        QPDFObjectHandle stream =
            b.add_stream(image_dictionary(w, h, "/ColorSpace /DeviceRGB /Filter /DCTDecode"), png);
        // For PNG data read_image_job takes the size from the header, so a 16 × 16 dictionary is
        // rejected before any decoding.
        auto job = read_image_job(stream, ColourInfo{3, std::nullopt});
        if (w == 16) {
            ASSERT_FALSE(job);
            EXPECT_EQ(job.error(), "Image data are 64 x 48, the dictionary says 16 x 16");
            continue;
        }
        ASSERT_TRUE(job) << job.error();
        ASSERT_TRUE(job->header);
        EXPECT_EQ(job->header->width, 64u);
        // The estimate must cover at least the 64 × 48 × 3 bytes of decoded RGB samples.
        EXPECT_GE(work_memory_estimate(*job), 64u * 48 * 3);
    }
}

}  // namespace
}  // namespace velloma
