// TIFF through libtiff, read from memory, with the handle's own error handler (no globals).
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include <tiffio.h>

#include <fmt/format.h>

#include "pdf/images/codecs/image_codecs.h"

namespace velloma {
namespace {

// The in-memory file behind libtiff's client callbacks: the byte span, a read cursor, and the last
// error text captured by keep_error.
struct MemoryFile {
    std::span<const std::uint8_t> bytes;
    toff_t position = 0;
    std::string message;
};

// Copies at most what remains after the cursor. A non-positive size, or a cursor at or past the
// end, reads nothing and returns 0, which libtiff sees as a short read.
tmsize_t read_file(thandle_t handle, void* buffer, tmsize_t size) {
    auto* f = static_cast<MemoryFile*>(handle);
    if (size <= 0 || f->position >= f->bytes.size())
        return 0;
    const auto n =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(size), f->bytes.size() - f->position);
    std::memcpy(buffer, f->bytes.data() + f->position, n);
    f->position += n;
    return static_cast<tmsize_t>(n);
}

// The handle is opened read-only, so 0 bytes written is reported for any call.
tmsize_t write_nothing(thandle_t, void*, tmsize_t) {
    return 0;
}

// SEEK_SET keeps base 0. The cursor may move past the end, where reads return nothing; only a
// target before the start is refused with all bits set. Example: SEEK_END with offset -8 on 100
// bytes gives 92.
toff_t seek_file(thandle_t handle, toff_t offset, int whence) {
    auto* f = static_cast<MemoryFile*>(handle);
    std::int64_t base = 0;
    if (whence == SEEK_CUR)
        base = static_cast<std::int64_t>(f->position);
    if (whence == SEEK_END)
        base = static_cast<std::int64_t>(f->bytes.size());
    const std::int64_t to = base + static_cast<std::int64_t>(offset);
    if (to < 0)
        return static_cast<toff_t>(-1);
    f->position = static_cast<toff_t>(to);
    return f->position;
}

int close_nothing(thandle_t) {
    return 0;
}
toff_t file_size(thandle_t handle) {
    return static_cast<MemoryFile*>(handle)->bytes.size();
}
// Returning 0 declines memory mapping, so libtiff goes through read_file.
int map_nothing(thandle_t, void**, toff_t*) {
    return 0;
}
void unmap_nothing(thandle_t, void*, toff_t) {}

// Formats libtiff's message into a fixed buffer, truncated to 511 characters, and stores it in the
// MemoryFile passed as user data, where a later failure reports it. A later error overwrites an
// earlier one.
int keep_error(TIFF*, void* user, const char*, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    static_cast<MemoryFile*>(user)->message = text;
    return 1;
}

int ignore_warning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Let unique_ptr release the open options and the TIFF handle through libtiff's own free
// functions.
struct OptionsDeleter {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};
struct TiffDeleter {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

using TiffHandle = std::unique_ptr<TIFF, TiffDeleter>;

// Opening reads the first directory and no image data.
Result<TiffHandle> open_tiff(MemoryFile& file) {
    // The options matter only during TIFFClientOpenExt and are freed on return. They route errors
    // to this file's message rather than to a process-wide handler, and they cap each of libtiff's
    // single allocations at decode_pixel_limit.
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options)
        return fail("cannot create the TIFF reader");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep_error, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore_warning, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(decode_pixel_limit));
    // Mode r opens the file read-only and m turns off memory mapping. The callbacks read file
    // through its address, so file must outlive the returned handle.
    TiffHandle tiff(TIFFClientOpenExt("memory", "rm", &file, read_file, write_nothing, seek_file,
                                      close_nothing, file_size, map_nothing, unmap_nothing,
                                      options.get()));
    if (!tiff)
        return fail(file.message.empty() ? "cannot read the TIFF header" : file.message);
    return tiff;
}

}  // namespace

Result<ImageHeader> read_tiff_header(std::span<const std::uint8_t> bytes) {
    MemoryFile file{bytes, 0, {}};
    auto tiff = open_tiff(file);
    if (!tiff)
        return fail(tiff.error());
    // A missing width or height tag leaves 0. TIFFGetFieldDefaulted supplies the TIFF default of
    // one sample per pixel when the tag is absent.
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 1;
    TIFFGetField(tiff->get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff->get(), TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff->get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    return ImageHeader{width, height, samples};
}

Result<PixelImage> decode_tiff(std::span<const std::uint8_t> bytes) {
    MemoryFile file{bytes, 0, {}};
    auto opened = open_tiff(file);
    if (!opened)
        return fail(opened.error());
    TiffHandle tiff = std::move(*opened);

    std::uint32_t width = 0, height = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    if (width == 0 || height == 0)
        return fail("TIFF image has no pixels");
    // Sized at 4 bytes per pixel to match the 32-bit buffer that TIFFReadRGBAImageOriented fills,
    // which is never smaller than the RGB or RGBA output.
    const std::uint64_t need = pixel_bytes(width, height, 4);
    if (need > decode_pixel_limit)
        return fail(fmt::format("image of {} x {} needs {} bytes of pixels, more than {}", width,
                                height, need, decode_pixel_limit));
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    // Any extra sample counts as alpha, whatever kind it is declared as.
    const bool alpha = extra_count > 0;

    std::vector<std::uint32_t> abgr(std::size_t{width} * height);
    // libtiff converts each photometric kind it supports to packed 8-bit RGBA, with rows starting
    // at the top. The final 0 lets it carry on past read errors where it can.
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, abgr.data(), ORIENTATION_TOPLEFT, 0))
        return fail(file.message.empty() ? "cannot decode the TIFF image" : file.message);
    PixelImage out{width, height, alpha ? PixelLayout::RgbAlpha8 : PixelLayout::Rgb8, {}};
    const std::uint32_t channels = alpha ? 4 : 3;
    out.data.resize(abgr.size() * channels);
    // Unpacks each 32-bit pixel with libtiff's channel macros and writes 3 or 4 bytes, leaving out
    // the alpha byte when the file has no extra sample.
    for (std::size_t i = 0; i < abgr.size(); ++i) {
        const std::uint32_t p = abgr[i];
        std::uint8_t* dst = out.data.data() + i * channels;
        dst[0] = static_cast<std::uint8_t>(TIFFGetR(p));
        dst[1] = static_cast<std::uint8_t>(TIFFGetG(p));
        dst[2] = static_cast<std::uint8_t>(TIFFGetB(p));
        if (alpha)
            dst[3] = static_cast<std::uint8_t>(TIFFGetA(p));
    }
    return out;
}

}  // namespace velloma
