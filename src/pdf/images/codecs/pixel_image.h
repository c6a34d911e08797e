/*
 * Describes a decoded raster as a width, a height, a sample layout and one packed byte buffer. The
 * constexpr helpers derive the channel count, the sample width and the bytes per pixel from the
 * layout alone. pixel_bytes combines these into a buffer size, which the codecs and the colour
 * conversion compare against limits before they allocate.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velloma {

enum class PixelLayout {
    Gray8,
    GrayAlpha8,
    Rgb8,
    RgbAlpha8,
    Gray16,
    GrayAlpha16,
    Rgb16,
    RgbAlpha16
};

// Rows without gaps; 16-bit samples as native uint16.
struct PixelImage {
    std::uint32_t width = 0, height = 0;
    PixelLayout layout = PixelLayout::Rgb8;
    std::vector<std::uint8_t> data;
};

constexpr std::uint32_t layout_channels(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Gray8:
        case PixelLayout::Gray16:
            return 1;
        case PixelLayout::GrayAlpha8:
        case PixelLayout::GrayAlpha16:
            return 2;
        case PixelLayout::Rgb8:
        case PixelLayout::Rgb16:
            return 3;
        case PixelLayout::RgbAlpha8:
        case PixelLayout::RgbAlpha16:
            return 4;
    }
    return 0;
}

constexpr bool layout_is_16bit(PixelLayout layout) {
    return layout == PixelLayout::Gray16 || layout == PixelLayout::GrayAlpha16 ||
           layout == PixelLayout::Rgb16 || layout == PixelLayout::RgbAlpha16;
}

// True for Gray and GrayAlpha in both sample widths, since only those layouts have at most two
// channels.
constexpr bool layout_is_gray_family(PixelLayout layout) {
    return layout_channels(layout) <= 2;
}

// Example: RgbAlpha16 is 4 channels times 2 bytes, so 8 bytes per pixel.
constexpr std::uint32_t layout_bytes_per_pixel(PixelLayout layout) {
    return layout_channels(layout) * (layout_is_16bit(layout) ? 2 : 1);
}

// Bytes the pixels of a width x height image take; saturates instead of wrapping.
constexpr std::uint64_t pixel_bytes(std::uint64_t width, std::uint64_t height,
                                    std::uint32_t bytes_per_pixel) {
    if (width == 0 || height == 0)
        return 0;
    // limit is the largest pixel count that still fits once multiplied by bytes_per_pixel.
    // Comparing width against limit / height tests the product without computing it, so it cannot
    // wrap. Example: 65536 x 65536 at 4 bytes gives 2^34 and no saturation.
    const std::uint64_t limit = UINT64_MAX / bytes_per_pixel;
    if (width > limit / height)
        return UINT64_MAX;
    return width * height * bytes_per_pixel;
}

}  // namespace velloma
