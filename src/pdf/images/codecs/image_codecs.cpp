/*
 * Picks a codec from the leading signature bytes. Full decoding and header reading go through the
 * same detection, so both agree on the format. JPEG, PNG, TIFF (either byte order) and GIF (87a or
 * 89a) go to their own functions; BMP is recognised only to be refused with a clearer message than
 * an unknown format gets.
 */
#include <algorithm>
#include <initializer_list>

#include "pdf/images/codecs/image_codecs.h"

namespace velloma {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> magic) {
    // Data shorter than the signature never match, so empty input falls through to unknown.
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

enum class Format { jpeg, png, tiff, gif, bmp, unknown };

Format image_format(std::span<const std::uint8_t> bytes) {
    // No two signatures share a first byte, so the order of these checks does not change the
    // result.
    if (starts_with(bytes, {0xFF, 0xD8, 0xFF}))
        return Format::jpeg;
    if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}))
        return Format::png;
    if (starts_with(bytes, {'I', 'I', 0x2A, 0x00}) || starts_with(bytes, {'M', 'M', 0x00, 0x2A}))
        return Format::tiff;
    if (starts_with(bytes, {'G', 'I', 'F', '8', '7', 'a'}) ||
        starts_with(bytes, {'G', 'I', 'F', '8', '9', 'a'}))
        return Format::gif;
    if (starts_with(bytes, {'B', 'M'}))
        return Format::bmp;
    return Format::unknown;
}

}  // namespace

Result<PixelImage> decode_image(std::span<const std::uint8_t> bytes) {
    switch (image_format(bytes)) {
        case Format::jpeg:
            return decode_jpeg(bytes);
        case Format::png:
            return decode_png(bytes);
        case Format::tiff:
            return decode_tiff(bytes);
        case Format::gif:
            return decode_gif(bytes);
        case Format::bmp:
            // BMP is refused before any decoder runs, with the same text as in read_image_header.
            return fail("BMP images are not supported");
        case Format::unknown:
            break;
    }
    return fail("unrecognised image format");
}

Result<ImageHeader> read_image_header(std::span<const std::uint8_t> bytes) {
    switch (image_format(bytes)) {
        case Format::jpeg:
            return read_jpeg_header(bytes);
        case Format::png:
            return read_png_header(bytes);
        case Format::tiff:
            return read_tiff_header(bytes);
        case Format::gif:
            return read_gif_header(bytes);
        case Format::bmp:
            return fail("BMP images are not supported");
        case Format::unknown:
            break;
    }
    return fail("unrecognised image format");
}

}  // namespace velloma
