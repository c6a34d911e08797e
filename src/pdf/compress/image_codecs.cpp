/*
 * Picks a decoder from the signature at the start of the bytes: JPEG, PNG, TIFF in either byte
 * order, or GIF87a/89a. BMP fails with its own message, and anything else, empty input included,
 * fails as unrecognised.
 */
#include <algorithm>
#include <initializer_list>

#include "pdf/compress/image_codecs.h"

namespace velloma {
namespace {

// True only when the data are at least as long as the signature and begin with it.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

}  // namespace

Result<PixelImage> decode_image(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, {0xFF, 0xD8, 0xFF}))
        return decode_jpeg(bytes);
    if (starts_with(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}))
        return decode_png(bytes);
    if (starts_with(bytes, {'I', 'I', 0x2A, 0x00}) || starts_with(bytes, {'M', 'M', 0x00, 0x2A}))
        return decode_tiff(bytes);
    if (starts_with(bytes, {'G', 'I', 'F', '8', '7', 'a'}) ||
        starts_with(bytes, {'G', 'I', 'F', '8', '9', 'a'}))
        return decode_gif(bytes);
    if (starts_with(bytes, {'B', 'M'}))
        return fail("BMP images are not supported");
    return fail("unrecognised image format");
}

}  // namespace velloma
