// PNG through libpng: the simplified API for reading, the classic one for writing (only it
// takes a compression level). libpng reports write errors by longjmp; the buffers live
// outside the setjmp scope.
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>

#include <png.h>

#include <fmt/format.h>

#include "pdf/images/codecs/image_codecs.h"

namespace velloma {
namespace {

// Owns the simplified-API read state; the destructor runs png_image_free, so every early return
// from the read functions releases what libpng allocated.
struct ImageReader {
    png_image image{};
    ~ImageReader() { png_image_free(&image); }
};

// Everything the write callbacks reach through libpng's error and io pointers: the encoded output,
// the row pointer table and the error text. encode_png heap-allocates it and fills it before
// run_write calls setjmp, so a longjmp out of libpng leaves these objects intact for the caller to
// read and destroy.
struct WriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t> out;
    std::vector<png_bytep> rows;
    std::string message;
    ~WriteState() { png_destroy_write_struct(&png, &info); }
};

// libpng's error callback. It keeps the text for encode_png to report, then must not return, so it
// jumps back to the setjmp in run_write, which then returns false.
void write_error(png_structp png, png_const_charp text) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    state->message = text ? text : "PNG write failed";
    png_longjmp(png, 1);
}

// Warnings are dropped; only errors stop the write.
void write_warning(png_structp, png_const_charp) {}

// libpng's output callback: each block of encoded bytes is appended to the in-memory buffer.
void append_bytes(png_structp png, png_bytep data, png_size_t size) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    state->out.insert(state->out.end(), data, data + size);
}

// Output goes to a vector, so there is nothing to flush.
void flush_nothing(png_structp) {}

// The 8-bit and 16-bit layouts of one channel count map to the same colour type; png_set_IHDR sets
// the bit depth separately.
int png_colour_type(PixelLayout layout) {
    switch (layout_channels(layout)) {
        case 1:
            return PNG_COLOR_TYPE_GRAY;
        case 2:
            return PNG_COLOR_TYPE_GRAY_ALPHA;
        case 3:
            return PNG_COLOR_TYPE_RGB;
        default:
            return PNG_COLOR_TYPE_RGB_ALPHA;
    }
}

// Holds the setjmp so that only libpng calls and plain values lie between it and a possible
// longjmp; every owned object lives in s, outside this frame.
bool run_write(WriteState& s, const PixelImage& image, int level, double dpi) {
    if (setjmp(png_jmpbuf(s.png)))
        return false;
    png_set_write_fn(s.png, &s, append_bytes, flush_nothing);
    png_set_compression_level(s.png, level);
    const bool wide = layout_is_16bit(image.layout);
    png_set_IHDR(s.png, s.info, image.width, image.height, wide ? 16 : 8,
                 png_colour_type(image.layout), PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // pHYs is written only for a plausible resolution, and 0 or below means none. Dots per inch
    // become dots per metre: 300 / 0.0254 = 11811.02, rounded to 11811.
    if (dpi > 0 && dpi < 1e6) {
        const auto per_metre = static_cast<png_uint_32>(std::lround(dpi / 0.0254));
        png_set_pHYs(s.png, s.info, per_metre, per_metre, PNG_RESOLUTION_METER);
    }
    png_write_info(s.png, s.info);
    if (wide) {
        // Reads the first byte of a native 1. It is 1 only on a little-endian host, whose native
        // uint16 samples must be byte-swapped as they are written.
        const std::uint16_t probe = 1;
        std::uint8_t first;
        std::memcpy(&first, &probe, 1);
        if (first == 1)
            png_set_swap(s.png);  // PNG samples are big-endian
    }
    png_write_image(s.png, s.rows.data());
    png_write_end(s.png, nullptr);
    return true;
}

}  // namespace

// Reads the header only. The channel count is that of the format libpng proposes for decoding, and
// the reader's destructor frees its state on either return.
Result<ImageHeader> read_png_header(std::span<const std::uint8_t> bytes) {
    ImageReader reader;
    reader.image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&reader.image, bytes.data(), bytes.size()))
        return fail(reader.image.message);
    return ImageHeader{reader.image.width, reader.image.height,
                       PNG_IMAGE_SAMPLE_CHANNELS(reader.image.format)};
}

Result<PixelImage> decode_png(std::span<const std::uint8_t> bytes) {
    ImageReader reader;
    reader.image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&reader.image, bytes.data(), bytes.size()))
        return fail(reader.image.message);
    const bool colour = reader.image.format & PNG_FORMAT_FLAG_COLOR;
    const bool alpha = reader.image.format & PNG_FORMAT_FLAG_ALPHA;
    PixelImage out;
    if (colour)
        out.layout = alpha ? PixelLayout::RgbAlpha8 : PixelLayout::Rgb8;
    else
        out.layout = alpha ? PixelLayout::GrayAlpha8 : PixelLayout::Gray8;
    // Keeps the file's colour and alpha flags and clears all others, so the simplified API
    // delivers 8-bit samples in exactly the layout chosen above, whatever the file's bit depth or
    // palette.
    reader.image.format =
        (colour ? PNG_FORMAT_FLAG_COLOR : 0u) | (alpha ? PNG_FORMAT_FLAG_ALPHA : 0u);
    // The size is checked before the buffer is resized, so a header that claims huge dimensions
    // fails without allocating; since pixel_bytes saturates, an overflowing product also exceeds
    // the limit.
    const std::uint64_t need =
        pixel_bytes(reader.image.width, reader.image.height, layout_bytes_per_pixel(out.layout));
    if (need > decode_pixel_limit)
        return fail(fmt::format("image of {} x {} needs {} bytes of pixels, more than {}",
                                reader.image.width, reader.image.height, need, decode_pixel_limit));
    out.width = reader.image.width;
    out.height = reader.image.height;
    out.data.resize(need);
    // A row stride of 0 asks libpng for the minimal stride of the chosen format, which matches
    // PixelImage's gapless rows.
    if (!png_image_finish_read(&reader.image, nullptr, out.data.data(), 0, nullptr))
        return fail(reader.image.message);
    return out;
}

Result<std::vector<std::uint8_t>> encode_png(const PixelImage& image, int compression_level,
                                             double dpi) {
    if (image.width == 0 || image.height == 0)
        return fail("image has no pixels");
    const std::uint64_t need =
        pixel_bytes(image.width, image.height, layout_bytes_per_pixel(image.layout));
    // Extra trailing bytes are accepted. Only a short buffer is refused, because libpng reads
    // height rows of stride bytes through the pointers built below.
    if (image.data.size() < need)
        return fail("pixel data shorter than the image");
    auto state = std::make_unique<WriteState>();
    state->png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, state.get(), write_error, write_warning);
    if (!state->png)
        return fail("cannot create the PNG writer");
    state->info = png_create_info_struct(state->png);
    if (!state->info)
        return fail("cannot create the PNG writer");
    // Each row pointer points into the caller's buffer. libpng only reads through these pointers
    // while writing, so the const_cast only fits its non-const row type.
    const std::size_t stride = std::size_t{image.width} * layout_bytes_per_pixel(image.layout);
    state->rows.resize(image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
        state->rows[y] = const_cast<png_bytep>(image.data.data() + stride * y);
    // Levels outside zlib's range 0 to 9 are clamped: -1 becomes 0 and 12 becomes 9.
    if (!run_write(*state, image, std::clamp(compression_level, 0, 9), dpi))
        return fail(state->message);
    // The encoded bytes move out, and the state's destructor then frees the libpng structs.
    return std::move(state->out);
}

}  // namespace velloma
