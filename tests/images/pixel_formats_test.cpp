// PNG, TIFF and GIF decoding, pixel conversions and the resampler.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gif_lib.h>
#include <tiffio.h>

#include <gtest/gtest.h>

#include "image_samples.h"
#include "pdf/images/codecs/image_codecs.h"

namespace velloma {
namespace {

// Reads the whole file as bytes; a missing file gives an empty vector.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The process id and the name keep concurrent test processes from sharing a file.
std::filesystem::path scratch(const char* name) {
    return std::filesystem::temp_directory_path() /
           (std::string("velloma-images-") + std::to_string(::getpid()) + "-" + name);
}

// Writes one deflate-compressed scanline per row, reads the file back and deletes it. The image
// must be Rgb8 with 3 bytes per pixel, since rows start at y * width * 3.
std::vector<std::uint8_t> rgb_tiff(const PixelImage& rgb) {
    const auto path = scratch("sample.tif");
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, rgb.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, rgb.height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    for (std::uint32_t y = 0; y < rgb.height; ++y)
        TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(rgb.data.data()) + y * rgb.width * 3, y);
    TIFFClose(tiff);
    auto bytes = read_file(path);
    std::filesystem::remove(path);
    return bytes;
}

// Each frame is placed at the screen's top left corner.
struct GifFrame {
    int width, height;
    bool interlaced = false;
};

// A 4 x 2 screen with a two-colour table; index 1 is transparent when asked. Frame pixels
// are 0 and 1 alternating along rows, rows starting with 1 on odd rows.
std::vector<std::uint8_t> two_colour_gif(bool transparent,
                                         const std::vector<GifFrame>& frames = {{4, 2}},
                                         int screen_width = 4, int screen_height = 2) {
    const auto path = scratch("sample.gif");
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    // Index 0 decodes to 10, 20, 30 and index 1 to 200, 100, 50, the values the tests look for.
    GifColorType colours[2] = {{10, 20, 30}, {200, 100, 50}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, screen_width, screen_height, 1, 0, map);
    if (transparent) {
        // The fields are disposal 0, no user input, no delay and transparent index 1. The block is
        // written once, before the first frame.
        GraphicsControlBlock control{0, false, 0, 1};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension);
    }
    for (const GifFrame& frame : frames) {
        EGifPutImageDesc(gif, 0, 0, frame.width, frame.height, frame.interlaced, nullptr);
        std::vector<GifPixelType> row(static_cast<std::size_t>(frame.width));
        // Interlaced frames take their rows in pass order.
        std::vector<int> order;
        if (frame.interlaced) {
            // The passes are every 8th row from 0, every 8th from 4, every 4th from 2, then every
            // 2nd from 1. For 11 rows that gives 0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9.
            for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int y = start; y < frame.height; y += step)
                    order.push_back(y);
        } else {
            for (int y = 0; y < frame.height; ++y)
                order.push_back(y);
        }
        for (int y : order) {
            for (int x = 0; x < frame.width; ++x)
                row[static_cast<std::size_t>(x)] = static_cast<GifPixelType>((x + y) % 2);
            EGifPutLine(gif, row.data(), frame.width);
        }
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    auto bytes = read_file(path);
    std::filesystem::remove(path);
    return bytes;
}

TEST(ImageFormats, TiffAndGifDecodeByTheirFirstBytes) {
    const PixelImage rgb = test::gradient_rgb8(7, 5);
    auto tiff = decode_image(rgb_tiff(rgb));
    ASSERT_TRUE(tiff) << tiff.error();
    EXPECT_EQ(tiff->layout, PixelLayout::Rgb8);
    // The deflate TIFF is lossless, so the samples must match exactly.
    EXPECT_EQ(tiff->data, rgb.data);

    auto gif = decode_image(two_colour_gif(false));
    ASSERT_TRUE(gif) << gif.error();
    ASSERT_EQ(gif->layout, PixelLayout::Rgb8);
    // Pixel 0 is index 0 and pixel 1 is index 1, read through the colour table.
    EXPECT_EQ((std::vector<std::uint8_t>(gif->data.begin(), gif->data.begin() + 6)),
              (std::vector<std::uint8_t>{10, 20, 30, 200, 100, 50}));
    EXPECT_EQ(gif->data[12], 200);  // the second row starts with index 1
    auto keyed = decode_image(two_colour_gif(true));
    ASSERT_TRUE(keyed);
    ASSERT_EQ(keyed->layout, PixelLayout::RgbAlpha8);
    // Byte 3 is the alpha of pixel 0, which is opaque; byte 7 is the alpha of pixel 1, whose index
    // 1 is transparent.
    EXPECT_EQ(keyed->data[3], 255);
    EXPECT_EQ(keyed->data[7], 0);
}

// The size that decoding would give, read before anything is decoded.
TEST(ImageFormats, HeadersGiveTheDecodedSize) {
    const PixelImage rgb = test::gradient_rgb8(7, 5);
    auto png = encode_png(rgb, 6);
    ASSERT_TRUE(png);
    const std::vector<std::pair<std::vector<std::uint8_t>, std::array<std::uint32_t, 3>>> cases = {
        {*png, {7, 5, 3}},
        {rgb_tiff(rgb), {7, 5, 3}},
        // A GIF decodes to its screen, whatever its frames say.
        {two_colour_gif(false, {{40, 30}}), {4, 2, 3}},
        {*encode_jpeg(rgb, 90), {7, 5, 3}},
    };
    for (const auto& [bytes, expected] : cases) {
        // Each case pairs the bytes with the expected width, height and component count.
        auto header = read_image_header(bytes);
        ASSERT_TRUE(header) << header.error();
        EXPECT_EQ((std::array{header->width, header->height, header->components}), expected);
    }
    EXPECT_EQ(read_image_header(std::vector<std::uint8_t>{'h', 'i'}).error(),
              "unrecognised image format");
}

TEST(ImageFormats, GifDecodesItsFirstFrameOnlyAndUndoesInterlacing) {
    // A second frame far larger than the screen is never decoded.
    auto first = decode_gif(two_colour_gif(false, {{4, 2}, {3000, 3000}}));
    ASSERT_TRUE(first) << first.error();
    // A second frame much larger than the screen must not change the result.
    EXPECT_EQ(first->data, decode_gif(two_colour_gif(false)).value().data);

    // Eleven interlaced rows on an 11-row screen: every row lands where it belongs.
    auto interlaced = decode_gif(two_colour_gif(false, {{2, 11, true}}, 2, 11));
    ASSERT_TRUE(interlaced) << interlaced.error();
    for (std::uint32_t y = 0; y < 11; ++y)
        EXPECT_EQ(interlaced->data[y * 6], y % 2 ? 200 : 10) << "row " << y;

    // A frame wider than the screen is cut to it.
    auto cut = decode_gif(two_colour_gif(false, {{9, 2}}));
    ASSERT_TRUE(cut) << cut.error();
    // The first four columns of a 9-wide frame hold the same (x + y) % 2 pattern, so cutting must
    // match the plain 4 x 2 GIF.
    EXPECT_EQ(cut->data, decode_gif(two_colour_gif(false)).value().data);
}

TEST(ImageFormats, UnknownAndBrokenDataFailWithATextAndNoCrash) {
    // A BMP signature gets its own message; other bytes and empty input are unrecognised.
    const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
        {{'B', 'M', 0, 0, 0, 0}, "BMP images are not supported"},
        {{'h', 'e', 'l', 'l', 'o'}, "unrecognised image format"},
        {{}, "unrecognised image format"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(decode_image(bytes).error(), text);
    // A PNG signature with two extra bytes, a little-endian TIFF header with a bogus offset, and a
    // GIF89a header with one more byte: each must fail with a message.
    for (std::vector<std::uint8_t> truncated :
         {std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0},
          std::vector<std::uint8_t>{'I', 'I', 0x2A, 0x00, 9, 9, 9, 9},
          std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 1}}) {
        auto result = decode_image(truncated);
        ASSERT_FALSE(result);
        EXPECT_FALSE(result.error().empty());
    }
}

TEST(PixelConversion, GrayTakesLumaAndDropsAlpha) {
    struct Case {
        PixelLayout layout;
        std::vector<std::uint8_t> pixel;
        std::uint8_t gray;
    };
    // The expected values are truncated products. For red, 2126 * 255 / 10000 = 54.2 gives 54;
    // green and blue give 182 and 18 the same way. Alpha is ignored, and 16-bit samples are
    // narrowed, so 0xFFFF gives 255.
    const Case cases[] = {
        {PixelLayout::Rgb8, {255, 0, 0}, 54},  // 2126 * 255 / 10000
        {PixelLayout::Rgb8, {0, 255, 0}, 182},
        {PixelLayout::Rgb8, {0, 0, 255}, 18},
        {PixelLayout::Rgb8, {255, 255, 255}, 255},
        {PixelLayout::RgbAlpha8, {0, 255, 0, 7}, 182},
        {PixelLayout::GrayAlpha8, {90, 3}, 90},
        {PixelLayout::Gray16, {0xFF, 0xFF}, 255},
        {PixelLayout::Rgb16, {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}, 182},
    };
    for (const Case& c : cases) {
        const PixelImage source = test::filled(3, 2, c.layout, c.pixel);
        // Converting a const image and converting a temporary must give the same gray.
        for (const PixelImage& gray : {to_gray8(source), to_gray8(PixelImage(source))}) {
            EXPECT_EQ(gray.layout, PixelLayout::Gray8);
            EXPECT_EQ(gray.data, std::vector<std::uint8_t>(6, c.gray)) << int(c.layout);
        }
    }
    // Gray is repeated into three channels and alpha is dropped.
    const PixelImage rgb = to_rgb8(test::filled(2, 1, PixelLayout::GrayAlpha8, {77, 1}));
    EXPECT_EQ(rgb.layout, PixelLayout::Rgb8);
    EXPECT_EQ(rgb.data, (std::vector<std::uint8_t>{77, 77, 77, 77, 77, 77}));
}

// An image this large is converted in parts on several threads; every part must land
// where the one-thread conversion in place puts it.
TEST(PixelConversion, GrayOfALargeImageMatchesTheConversionInPlace) {
    // About 34 million pixels filled with index-derived bytes, so every region differs and a
    // misplaced part shows.
    PixelImage rgb{6200, 5500, PixelLayout::Rgb8, {}};
    rgb.data.resize(std::size_t{rgb.width} * rgb.height * 3);
    for (std::size_t i = 0; i < rgb.data.size(); ++i)
        rgb.data[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const PixelImage parts = to_gray8(rgb);
    const PixelImage in_place = to_gray8(std::move(rgb));
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing both vectors.
    EXPECT_TRUE(parts.data == in_place.data);
}

TEST(Lanczos3, ResizesEveryLayoutAndKeepsFlatAreasFlat) {
    // Output pixel (250, 150) maps near source column 500, where the red gradient is 500 * 255 /
    // 1000, about 127.5.
    auto half = resize_lanczos3(test::gradient_rgb8(1001, 600), 501, 300);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->width, 501u);
    EXPECT_EQ(half->height, 300u);
    EXPECT_EQ(half->data.size(), 501u * 300 * 3);
    EXPECT_NEAR(half->data[(150 * 501 + 250) * 3], 127, 2);  // the gradient's middle

    auto flat = resize_lanczos3(test::filled(40, 30, PixelLayout::Gray16, {0x34, 0x12}), 13, 7);
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->layout, PixelLayout::Gray16);
    // A flat 16-bit image must come out bit-exact, so the filter weights may not drift the level.
    EXPECT_EQ(flat->data, test::filled(13, 7, PixelLayout::Gray16, {0x34, 0x12}).data);

    auto up = resize_lanczos3(test::filled(2, 2, PixelLayout::RgbAlpha8, {9, 8, 7, 6}), 5, 5);
    ASSERT_TRUE(up);
    // Upscaling flat RGBA must also keep every channel, alpha included, exactly.
    EXPECT_EQ(up->data, test::filled(5, 5, PixelLayout::RgbAlpha8, {9, 8, 7, 6}).data);

    // A zero target width is an error, not an empty image.
    EXPECT_FALSE(resize_lanczos3(test::gradient_rgb8(4, 4), 0, 3));
}

}  // namespace
}  // namespace velloma
