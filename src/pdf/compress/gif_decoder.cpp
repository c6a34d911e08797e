// GIF through giflib: the first frame, placed on the logical screen.
#include <algorithm>
#include <cstring>
#include <memory>

#include <gif_lib.h>

#include <fmt/format.h>

#include "pdf/compress/image_codecs.h"

namespace velloma {
namespace {

// The bytes giflib reads from and how far it has read; read_memory clamps every read, so position
// never passes bytes.size().
struct MemoryReader {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

// giflib's input callback: copies up to size bytes from the current position, fewer at the end of
// the data and none for a negative size, and returns the count, so a read past the end comes back
// short instead of overrunning the span.
int read_memory(GifFileType* gif, GifByteType* buffer, int size) {
    auto* r = static_cast<MemoryReader*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(size < 0 ? 0 : size, r->bytes.size() - r->position);
    std::memcpy(buffer, r->bytes.data() + r->position, n);
    r->position += n;
    return static_cast<int>(n);
}

// Lets unique_ptr close the giflib handle on every return path; the close status is ignored.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int ignored;
        DGifCloseFile(gif, &ignored);
    }
};

// giflib's own text for the code, or a numbered message when it has none.
std::string gif_error(int code) {
    const char* text = GifErrorString(code);
    return text ? text : fmt::format("GIF error {}", code);
}

}  // namespace

Result<PixelImage> decode_gif(std::span<const std::uint8_t> bytes) {
    MemoryReader reader{bytes};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, read_memory, &error));
    if (!gif)
        return fail(gif_error(error));
    // Four bytes per pixel is the widest layout this function builds; the check runs before
    // DGifSlurp, so an oversized logical screen is refused before any frame data is read.
    const std::uint64_t need = pixel_bytes(gif->SWidth, gif->SHeight, 4);
    if (need > decode_pixel_limit)
        return fail(fmt::format("image of {} x {} needs {} bytes of pixels, more than {}",
                                gif->SWidth, gif->SHeight, need, decode_pixel_limit));
    if (DGifSlurp(gif.get()) != GIF_OK)
        return fail(gif_error(gif->Error));
    if (gif->ImageCount < 1 || gif->SWidth <= 0 || gif->SHeight <= 0)
        return fail("GIF holds no image");

    const SavedImage& frame = gif->SavedImages[0];
    // The frame's local colour table wins over the global one.
    const ColorMapObject* map =
        frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    if (!map || map->ColorCount <= 0)
        return fail("GIF has no colour table");
    // Preset to no transparency, so the frame counts as opaque unless its graphics control block
    // names a transparent index.
    GraphicsControlBlock control{};
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    DGifSavedExtensionToGCB(gif.get(), 0, &control);
    const bool alpha = control.TransparentColor != NO_TRANSPARENT_COLOR;
    const std::uint32_t channels = alpha ? 4 : 3;
    const auto width = static_cast<std::uint32_t>(gif->SWidth);
    const auto height = static_cast<std::uint32_t>(gif->SHeight);

    PixelImage out{width, height, alpha ? PixelLayout::RgbAlpha8 : PixelLayout::Rgb8, {}};
    out.data.assign(std::size_t{width} * height * channels, 0);
    // An opaque canvas starts as the global background colour when that index is inside the global
    // table; with alpha, the canvas stays all zero, so it is fully transparent outside the frame.
    if (!alpha && gif->SColorMap && gif->SBackGroundColor < gif->SColorMap->ColorCount) {
        const GifColorType background = gif->SColorMap->Colors[gif->SBackGroundColor];
        for (std::size_t i = 0; i < out.data.size(); i += 3) {
            out.data[i] = background.Red;
            out.data[i + 1] = background.Green;
            out.data[i + 2] = background.Blue;
        }
    }
    const GifImageDesc& desc = frame.ImageDesc;
    // The frame lies at Left/Top on the logical screen; rows and columns falling outside the
    // screen are skipped.
    for (int y = 0; y < desc.Height; ++y) {
        const int row = desc.Top + y;
        if (row < 0 || row >= gif->SHeight)
            continue;
        for (int x = 0; x < desc.Width; ++x) {
            const int column = desc.Left + x;
            if (column < 0 || column >= gif->SWidth)
                continue;
            // RasterBits holds the frame's indices row by row, desc.Width to a row.
            const int index = frame.RasterBits[std::size_t(y) * desc.Width + x];
            // Transparent pixels keep the canvas value.
            if (alpha && index == control.TransparentColor)
                continue;
            // An index past the table uses the last entry: index 200 in a 16-colour table takes
            // entry 15.
            const GifColorType c = map->Colors[std::min(index, map->ColorCount - 1)];
            std::uint8_t* dst = out.data.data() + (std::size_t(row) * width + column) * channels;
            dst[0] = c.Red;
            dst[1] = c.Green;
            dst[2] = c.Blue;
            if (alpha)
                dst[3] = 255;
        }
    }
    return out;
}

}  // namespace velloma
