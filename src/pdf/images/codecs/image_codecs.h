#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "pdf/images/codecs/pixel_image.h"

namespace velloma {

// Decoders refuse images whose pixels would need more than this (checked after the header).
inline constexpr std::uint64_t decode_pixel_limit = 536'870'912;

// Format recognised by the first bytes: JPEG, PNG, TIFF, GIF (BMP is refused by name).
Result<PixelImage> decode_image(std::span<const std::uint8_t> bytes);

// 1-component JPEGs give Gray8, everything else Rgb8. CMYK and YCCK samples are read as
// inks, the way PDF reads DCT data, whatever an Adobe marker says.
Result<PixelImage> decode_jpeg(std::span<const std::uint8_t> bytes);
struct JpegDecodeOptions {
    // Colour JPEGs decoded straight to their luma channel (no chroma work).
    bool gray8 = false;
    // A PDF's /ColorTransform: whether 3 or 4 components were stored through YCbCr. An Adobe
    // marker in the data overrides it; absent, the data's own markers decide.
    std::optional<bool> color_transform;
};
Result<PixelImage> decode_jpeg(std::span<const std::uint8_t> bytes,
                               const JpegDecodeOptions& options);

Result<PixelImage> decode_png(std::span<const std::uint8_t> bytes);
Result<PixelImage> decode_tiff(std::span<const std::uint8_t> bytes);
// The first frame only, on the logical screen.
Result<PixelImage> decode_gif(std::span<const std::uint8_t> bytes);

// JP2 file or bare codestream. The detailed form tells a failed decode from components that
// do not make a pixel image.
Result<PixelImage> decode_jpx(std::span<const std::uint8_t> bytes);
struct JpxError {
    enum class Stage { decode, to_pixels } stage;
    std::string message;
};
std::expected<PixelImage, JpxError> decode_jpx_detailed(std::span<const std::uint8_t> bytes);
struct JpxDecodeOptions {
    // Four components are C, M, Y, K inks (a DeviceCMYK image), converted to RGB.
    bool cmyk = false;
};
std::expected<PixelImage, JpxError> decode_jpx_detailed(std::span<const std::uint8_t> bytes,
                                                        const JpxDecodeOptions& options);

// What the data declare in their header, read without decoding: the size and the number of
// components the samples have.
struct ImageHeader {
    std::uint32_t width = 0, height = 0;
    std::uint32_t components = 0;
};
Result<ImageHeader> read_jpeg_header(std::span<const std::uint8_t> bytes);
struct JpxHeader : ImageHeader {
    bool cmyk = false;  // the file's own colour space says CMYK
};
Result<JpxHeader> read_jpx_header(std::span<const std::uint8_t> bytes);
Result<ImageHeader> read_png_header(std::span<const std::uint8_t> bytes);
// GIF: the logical screen, which is what decode_gif gives.
Result<ImageHeader> read_gif_header(std::span<const std::uint8_t> bytes);
Result<ImageHeader> read_tiff_header(std::span<const std::uint8_t> bytes);
// Any format decode_image reads, recognised the same way.
Result<ImageHeader> read_image_header(std::span<const std::uint8_t> bytes);

// Baseline JPEG on the IJG quality scale. Layouts other than Gray8/Rgb8 are converted first
// (gray family to Gray8, colour family to Rgb8; alpha dropped).
Result<std::vector<std::uint8_t>> encode_jpeg(const PixelImage& gray8_or_rgb8,
                                              std::uint8_t quality);
// Gives up with jpeg_too_large_text as soon as the output reaches max_bytes.
inline constexpr const char* jpeg_too_large_text = "JPEG output reached the size limit";
Result<std::vector<std::uint8_t>> encode_jpeg(const PixelImage& gray8_or_rgb8, std::uint8_t quality,
                                              std::size_t max_bytes);

// Baseline JPEG of an image handed over a few rows at a time, so that the whole image never
// has to be in memory. Quality and sampling are encode_jpeg's; the Huffman tables are the
// standard ones, since optimised tables need every coefficient of the image at once. The
// pixels decode exactly as encode_jpeg's would.
class JpegRowEncoder {
  public:
    // Gray8 rows when gray, else Rgb8. Errors as encode_jpeg's.
    static Result<std::unique_ptr<JpegRowEncoder>> start(std::uint32_t width, std::uint32_t height,
                                                         bool gray, std::uint8_t quality);
    ~JpegRowEncoder();
    JpegRowEncoder(const JpegRowEncoder&) = delete;
    JpegRowEncoder& operator=(const JpegRowEncoder&) = delete;

    // The next rows from the top: the start's width and layout, at most the rows still due.
    Status write_rows(const PixelImage& rows);
    // After the last row: the JPEG file.
    Result<std::vector<std::uint8_t>> finish();

  private:
    struct State;
    explicit JpegRowEncoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// No baseline JPEG of width x height pixels is shorter: every 8 x 8 block of even a
// one-component image takes at least a one-bit DC code and a one-bit AC code.
constexpr std::uint64_t jpeg_length_floor(std::uint32_t width, std::uint32_t height) {
    return (std::uint64_t{width} + 7) / 8 * ((std::uint64_t{height} + 7) / 8) / 4;
}

// Any layout; compression_level 0-9. A dpi above 0 is stored as the image's resolution.
Result<std::vector<std::uint8_t>> encode_png(const PixelImage& image, int compression_level,
                                             double dpi = 0);

PixelImage to_gray8(const PixelImage& image);  // luma (2126 R + 7152 G + 722 B) / 10000
PixelImage to_gray8(PixelImage&& image);       // the same, reusing an Rgb8 image's buffer
PixelImage to_rgb8(const PixelImage& image);
PixelImage to_rgb8(PixelImage&& image);  // the same, reusing an RgbAlpha8 image's buffer

// Same layout, new size; width and height must be non-zero.
Result<PixelImage> resize_lanczos3(const PixelImage& image, std::uint32_t width,
                                   std::uint32_t height);

}  // namespace velloma
