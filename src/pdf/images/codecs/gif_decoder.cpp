// GIF through giflib: the first frame, placed on the logical screen.
#include <algorithm>
#include <cstring>
#include <memory>

#include <gif_lib.h>

#include <fmt/format.h>

#include "pdf/images/codecs/image_codecs.h"

namespace velloma {
namespace {

// This cursor over the caller's bytes is handed to giflib as UserData, so the bytes must outlive
// the GIF handle.
struct MemoryReader {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

// giflib's input callback. It treats a negative size as 0, copies at most what remains and returns
// the count copied, so near the end of the data giflib gets fewer bytes than it asked for.
int read_memory(GifFileType* gif, GifByteType* buffer, int size) {
    auto* r = static_cast<MemoryReader*>(gif->UserData);
    const std::size_t n = std::min<std::size_t>(size < 0 ? 0 : size, r->bytes.size() - r->position);
    std::memcpy(buffer, r->bytes.data() + r->position, n);
    r->position += n;
    return static_cast<int>(n);
}

struct GifCloser {
    // The close's own error code is ignored.
    void operator()(GifFileType* gif) const {
        int ignored;
        DGifCloseFile(gif, &ignored);
    }
};

std::string gif_error(int code) {
    const char* text = GifErrorString(code);
    // GifErrorString gives null for codes it does not know, and the number is shown instead.
    return text ? text : fmt::format("GIF error {}", code);
}

using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// Opening reads the screen descriptor and no image data.
Result<GifHandle> open_gif(MemoryReader& reader) {
    int error = 0;
    GifHandle gif(DGifOpen(&reader, read_memory, &error));
    if (!gif)
        return fail(gif_error(error));
    // A screen of zero or negative size is refused here, so the header read and the decode refuse
    // the same files.
    if (gif->SWidth <= 0 || gif->SHeight <= 0)
        return fail("GIF holds no image");
    return gif;
}

// Reads records up to the first frame's descriptor, keeping its transparent colour.
Status find_first_frame(GifFileType* gif, GraphicsControlBlock& control) {
    // Records before the first image descriptor are skipped. Only graphics control extensions are
    // read, and since each one overwrites control, the last one before the frame wins.
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) != GIF_OK)
            return fail(gif_error(gif->Error));
        if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif) != GIF_OK)
                return fail(gif_error(gif->Error));
            return {};
        }
        if (record == TERMINATE_RECORD_TYPE)
            return fail("GIF holds no image");
        if (record != EXTENSION_RECORD_TYPE)
            continue;
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) != GIF_OK)
            return fail(gif_error(gif->Error));
        // block[0] is the block's length, and a graphics control block needs 4 bytes.
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
            DGifExtensionToGCB(block[0], block + 1, &control);
        // Every sub-block is consumed so that the next record type is read from the right place.
        while (block) {
            if (DGifGetExtensionNext(gif, &block) != GIF_OK)
                return fail(gif_error(gif->Error));
        }
    }
}

}  // namespace

Result<ImageHeader> read_gif_header(std::span<const std::uint8_t> bytes) {
    MemoryReader reader{bytes};
    auto gif = open_gif(reader);
    if (!gif)
        return fail(gif.error());
    // Components are 3 even when the first frame has a transparent colour and decode_gif gives
    // RGBA: the header read never reaches a frame.
    return ImageHeader{static_cast<std::uint32_t>((*gif)->SWidth),
                       static_cast<std::uint32_t>((*gif)->SHeight), 3};
}

// Later frames are never decoded, and the first is read a row at a time, so only the screen
// is held whatever sizes the frames declare.
Result<PixelImage> decode_gif(std::span<const std::uint8_t> bytes) {
    MemoryReader reader{bytes};
    auto opened = open_gif(reader);
    if (!opened)
        return fail(opened.error());
    GifFileType* gif = opened->get();
    // The check is sized for 4 channels, the most decode_gif uses, before any frame is read.
    // Example: a 20000 x 20000 screen needs 1.6e9 bytes and is refused.
    const std::uint64_t need = pixel_bytes(gif->SWidth, gif->SHeight, 4);
    if (need > decode_pixel_limit)
        return fail(fmt::format("image of {} x {} needs {} bytes of pixels, more than {}",
                                gif->SWidth, gif->SHeight, need, decode_pixel_limit));
    GraphicsControlBlock control{};
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    if (auto found = find_first_frame(gif, control); !found)
        return fail(found.error());
    const GifImageDesc desc = gif->Image;
    // A frame's local colour table takes precedence over the global one.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || map->ColorCount <= 0)
        return fail("GIF has no colour table");
    if (desc.Width <= 0 || desc.Height <= 0)
        return fail("GIF frame has no pixels");
    // Transparency decides the layout. In the RGBA case, pixels not drawn stay zero (fully
    // transparent), and the background colour is never painted.
    const bool alpha = control.TransparentColor != NO_TRANSPARENT_COLOR;
    const std::uint32_t channels = alpha ? 4 : 3;
    const auto width = static_cast<std::uint32_t>(gif->SWidth);
    const auto height = static_cast<std::uint32_t>(gif->SHeight);

    PixelImage out{width, height, alpha ? PixelLayout::RgbAlpha8 : PixelLayout::Rgb8, {}};
    out.data.assign(std::size_t{width} * height * channels, 0);
    // Without transparency, the screen around the frame takes the global background colour; a
    // background index outside the table leaves it black.
    if (!alpha && gif->SColorMap && gif->SBackGroundColor < gif->SColorMap->ColorCount) {
        const GifColorType background = gif->SColorMap->Colors[gif->SBackGroundColor];
        for (std::size_t i = 0; i < out.data.size(); i += 3) {
            out.data[i] = background.Red;
            out.data[i + 1] = background.Green;
            out.data[i + 2] = background.Blue;
        }
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(desc.Width));
    const auto put_row = [&](int y) {
        // A frame may lie partly off the screen: its rows and columns outside the screen are
        // dropped, not written.
        const int row = desc.Top + y;
        if (row < 0 || row >= gif->SHeight)
            return;
        for (int x = 0; x < desc.Width; ++x) {
            const int column = desc.Left + x;
            if (column < 0 || column >= gif->SWidth)
                continue;
            const int index = line[static_cast<std::size_t>(x)];
            if (alpha && index == control.TransparentColor)
                continue;
            // An index past the end of the table takes the last colour.
            const GifColorType c = map->Colors[std::min(index, map->ColorCount - 1)];
            std::uint8_t* dst = out.data.data() + (std::size_t(row) * width + column) * channels;
            dst[0] = c.Red;
            dst[1] = c.Green;
            dst[2] = c.Blue;
            if (alpha)
                dst[3] = 255;
        }
    };
    // Interlaced rows arrive in four passes: every 8th from 0, every 8th from 4, every 4th
    // from 2, every 2nd from 1.
    constexpr int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
    // Example: for a frame of 10 rows, the interlaced reading order is 0, 8, 4, 2, 6, 1, 3, 5, 7,
    // 9. y stays the frame row, so put_row places each row where it belongs.
    const int passes = desc.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = desc.Interlace ? starts[pass] : 0;
        const int step = desc.Interlace ? steps[pass] : 1;
        for (int y = start; y < desc.Height; y += step) {
            // A failed line aborts the whole decode, and rows already placed are discarded with
            // out.
            if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK)
                return fail(gif_error(gif->Error));
            put_row(y);
        }
    }
    return out;
}

}  // namespace velloma
