// JPEG 2000 through OpenJPEG, read from memory; the codec's messages become our error texts.
#include <algorithm>
#include <cstring>
#include <memory>

#include <openjpeg.h>

#include <fmt/format.h>

#include "pdf/images/codecs/image_codecs.h"

namespace velloma {
namespace {

// Cursor over the caller's bytes. The span is not copied, so the bytes must outlive every stream
// that reads through it, and position stays within [0, bytes.size()].
struct MemoryReader {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
};

// Read callback for the OpenJPEG stream: copies up to size bytes from the cursor and advances it,
// returning fewer than asked near the end.
OPJ_SIZE_T read_memory(void* buffer, OPJ_SIZE_T size, void* user) {
    auto* r = static_cast<MemoryReader*>(user);
    const std::size_t left = r->bytes.size() - r->position;
    // When nothing is left, (OPJ_SIZE_T)-1 is returned, which OpenJPEG takes as the end of the
    // stream rather than as a zero-length read.
    if (left == 0)
        return static_cast<OPJ_SIZE_T>(-1);
    const std::size_t n = std::min<std::size_t>(size, left);
    std::memcpy(buffer, r->bytes.data() + r->position, n);
    r->position += n;
    return n;
}

// Skip callback: moves the cursor by count, forward or back, clamped so it never leaves the
// buffer, and reports the distance actually moved. With 100 bytes at position 90, a skip of 50
// moves and returns 10, and a skip of -200 returns -90.
OPJ_OFF_T skip_memory(OPJ_OFF_T count, void* user) {
    auto* r = static_cast<MemoryReader*>(user);
    const auto left = static_cast<OPJ_OFF_T>(r->bytes.size() - r->position);
    const OPJ_OFF_T back = -static_cast<OPJ_OFF_T>(r->position);
    const OPJ_OFF_T step = std::clamp(count, back, left);
    r->position = static_cast<std::size_t>(static_cast<OPJ_OFF_T>(r->position) + step);
    return step;
}

// Seek callback: accepts absolute positions from 0 up to and including the buffer's size, so
// seeking to the very end is allowed. Anything outside that range fails and leaves the cursor
// where it was.
OPJ_BOOL seek_memory(OPJ_OFF_T to, void* user) {
    auto* r = static_cast<MemoryReader*>(user);
    if (to < 0 || static_cast<std::uint64_t>(to) > r->bytes.size())
        return OPJ_FALSE;
    r->position = static_cast<std::size_t>(to);
    return OPJ_TRUE;
}

// Error handler: stores the latest non-empty message, with trailing line breaks removed, in the
// std::string given as user data. A null or empty message leaves the earlier one in place.
void keep_message(const char* text, void* user) {
    auto* last = static_cast<std::string*>(user);
    std::string message = text ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    if (!message.empty())
        *last = std::move(message);
}

void ignore_message(const char*, void*) {}

// True only when bytes is at least as long as magic and begins with it, so an input shorter than
// the pattern never matches.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// These deleters let unique_ptr release each OpenJPEG object with its own destroy call.
struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// Tags a message with the step that failed: decode for opening and decoding, to_pixels for the
// conversion into a PixelImage.
JpxError decode_error(std::string message) {
    return JpxError{JpxError::Stage::decode, std::move(message)};
}
JpxError pixel_error(std::string message) {
    return JpxError{JpxError::Stage::to_pixels, std::move(message)};
}

// Inks to RGB the way the JPEG path reads CMYK samples (0 = no ink).
void cmyk_to_rgb8(PixelImage& image) {
    // Expects four interleaved channels of 8 or 16 bits. The result is always Rgb8, so 16-bit
    // input loses its extra precision here.
    const std::size_t pixels = std::size_t{image.width} * image.height;
    const bool wide = layout_is_16bit(image.layout);
    std::vector<std::uint8_t> rgb(pixels * 3);
    const auto ink = [&](std::size_t i, int c) -> unsigned {
        if (!wide)
            return image.data[i * 4 + c];
        std::uint16_t v;
        std::memcpy(&v, image.data.data() + (i * 4 + c) * 2, 2);
        // Rounds 16 bits to 8: 65535 becomes 255 and 32768 becomes 128.
        return (v * 255u + 32767u) / 65535u;
    };
    for (std::size_t i = 0; i < pixels; ++i) {
        // Each colour is scaled by the share that black leaves. C=M=Y=K=0 gives (255*255+127)/255
        // = 255 (white), while C=255 or K=255 gives 0.
        const unsigned k = 255u - ink(i, 3);
        for (int c = 0; c < 3; ++c)
            rgb[i * 3 + c] = static_cast<std::uint8_t>(((255u - ink(i, c)) * k + 127) / 255);
    }
    image.layout = PixelLayout::Rgb8;
    image.data = std::move(rgb);
}

// Interleaves OpenJPEG's separate component planes into one PixelImage. The component count picks
// the layout (1 gray, 2 gray+alpha, 3 RGB, 4 RGBA) and the widest component picks the depth; with
// cmyk set, the four components are taken as inks and turned into Rgb8.
std::expected<PixelImage, JpxError> components_to_pixels(const opj_image_t& image, bool cmyk) {
    const std::uint32_t count = image.numcomps;
    if (count < 1 || count > 4)
        return std::unexpected(pixel_error(fmt::format("{} components", count)));
    if (cmyk && count != 4)
        return std::unexpected(pixel_error(fmt::format("CMYK with {} components", count)));
    // sYCC and e-sYCC samples are not converted to RGB here, so they are refused, and CMYK is
    // accepted only when the caller asked for it.
    if (image.color_space == OPJ_CLRSPC_SYCC || image.color_space == OPJ_CLRSPC_EYCC ||
        (image.color_space == OPJ_CLRSPC_CMYK && !cmyk))
        return std::unexpected(pixel_error("unsupported colour space (sYCC, e-sYCC or CMYK)"));
    const opj_image_comp_t& first = image.comps[0];
    std::uint32_t widest = 0;
    // Every component must match the first in size and subsampling, so one sample index addresses
    // the same pixel in each plane.
    for (std::uint32_t c = 0; c < count; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        if (comp.w != first.w || comp.h != first.h || comp.dx != first.dx || comp.dy != first.dy)
            return std::unexpected(pixel_error("components differ in size or sampling"));
        if (comp.prec < 1 || comp.prec > 16)
            return std::unexpected(pixel_error(fmt::format("{}-bit component", comp.prec)));
        if (!comp.data)
            return std::unexpected(pixel_error("component has no samples"));
        widest = std::max(widest, comp.prec);
    }
    // A single component above 8 bits makes the whole image 16-bit. Each component is still scaled
    // by its own precision, e.g. an 8-bit alpha beside 12-bit colour.
    const bool wide = widest > 8;
    static constexpr PixelLayout narrow_layouts[] = {PixelLayout::Gray8, PixelLayout::GrayAlpha8,
                                                     PixelLayout::Rgb8, PixelLayout::RgbAlpha8};
    static constexpr PixelLayout wide_layouts[] = {PixelLayout::Gray16, PixelLayout::GrayAlpha16,
                                                   PixelLayout::Rgb16, PixelLayout::RgbAlpha16};
    PixelImage out{first.w, first.h, (wide ? wide_layouts : narrow_layouts)[count - 1], {}};
    const std::size_t pixels = std::size_t{first.w} * first.h;
    if (pixels == 0)
        return std::unexpected(pixel_error("image has no pixels"));
    out.data.resize(pixels * count * (wide ? 2 : 1));
    const std::uint32_t top = wide ? 65535 : 255;
    for (std::uint32_t c = 0; c < count; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        // Signed samples are shifted to unsigned, so an 8-bit signed range of -128..127 becomes
        // 0..255.
        const std::int64_t offset = comp.sgnd ? (std::int64_t{1} << (comp.prec - 1)) : 0;
        const std::int64_t max_in = (std::int64_t{1} << comp.prec) - 1;
        for (std::size_t i = 0; i < pixels; ++i) {
            // Out-of-range values are clamped to the component's maximum. The scaling below is
            // v*top/max_in rounded to nearest: a 4-bit sample of 1 becomes (510+15)/30 = 17 in 8
            // bits, and 15 becomes 255.
            const std::int64_t v = std::clamp<std::int64_t>(comp.data[i] + offset, 0, max_in);
            // Scale to the full range of the output depth: unscaled 12-bit samples look black.
            const auto scaled = static_cast<std::uint32_t>((v * top * 2 + max_in) / (max_in * 2));
            if (wide) {
                const auto s = static_cast<std::uint16_t>(scaled);
                std::memcpy(out.data.data() + (i * count + c) * 2, &s, 2);
            } else {
                out.data[i * count + c] = static_cast<std::uint8_t>(scaled);
            }
        }
    }
    // The CMYK check above guarantees four components here, so out is RgbAlpha8 or RgbAlpha16 and
    // cmyk_to_rgb8 reads its four channels as inks.
    if (cmyk)
        cmyk_to_rgb8(out);
    return out;
}

// A codec that has read the header of the data; the stream reads from `reader`.
struct JpxSource {
    // Members are destroyed in reverse order, so image, stream and codec go before the reader and
    // the message string they point at. The codec and stream keep the addresses of reader and
    // last_error, so a JpxSource must stay where it is once open_jpx has run.
    MemoryReader reader;
    // Latest codec error text, written by keep_message; it stays empty if the codec reported
    // nothing.
    std::string last_error;
    std::unique_ptr<opj_codec_t, CodecDeleter> codec;
    std::unique_ptr<opj_stream_t, StreamDeleter> stream;
    std::unique_ptr<opj_image_t, ImageDeleter> image;
};

// Prepares source for bytes: picks the codec from the leading signature, routes errors into
// source.last_error, wires a memory stream over bytes and reads the header into source.image. On
// failure, the returned error uses the codec's last message when there is one.
std::expected<void, JpxError> open_jpx(std::span<const std::uint8_t> bytes, JpxSource& source) {
    OPJ_CODEC_FORMAT format;
    // The longer signature selects the JP2 file format and the four-byte one a bare codestream;
    // anything else is refused before a codec is created.
    if (starts_with(bytes,
                    {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A}))
        format = OPJ_CODEC_JP2;
    else if (starts_with(bytes, {0xFF, 0x4F, 0xFF, 0x51}))
        format = OPJ_CODEC_J2K;
    else
        return std::unexpected(decode_error("not a JPEG 2000 file or codestream"));

    std::string& last_error = source.last_error;
    source.codec.reset(opj_create_decompress(format));
    if (!source.codec)
        return std::unexpected(decode_error("cannot create the decoder"));
    opj_codec_t* codec = source.codec.get();
    // Through this pointer the handler writes into source.last_error for the codec's whole life.
    opj_set_error_handler(codec, keep_message, &last_error);
    opj_set_warning_handler(codec, ignore_message, nullptr);
    opj_set_info_handler(codec, ignore_message, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec, &parameters))
        return std::unexpected(
            decode_error(last_error.empty() ? "decoder setup failed" : last_error));

    // Restarts the cursor at the beginning of bytes; the stream set up below reads through
    // &source.reader.
    source.reader = MemoryReader{bytes};
    // OPJ_TRUE makes this an input stream, and 64 KiB is its buffer size.
    source.stream.reset(opj_stream_create(64 * 1024, OPJ_TRUE));
    opj_stream_t* stream = source.stream.get();
    if (!stream)
        return std::unexpected(decode_error("cannot create the input stream"));
    opj_stream_set_user_data(stream, &source.reader, nullptr);
    // The total length tells the codec where the data ends.
    opj_stream_set_user_data_length(stream, bytes.size());
    opj_stream_set_read_function(stream, read_memory);
    opj_stream_set_skip_function(stream, skip_memory);
    opj_stream_set_seek_function(stream, seek_memory);

    opj_image_t* raw = nullptr;
    const bool header = opj_read_header(stream, codec, &raw);
    // The image is taken into ownership before the check, so a partly read image is still released
    // on failure.
    source.image.reset(raw);
    if (!header || !source.image)
        return std::unexpected(
            decode_error(last_error.empty() ? "cannot read the header" : last_error));
    return {};
}

}  // namespace

// Reads only the header and decodes no samples. Width and height are the image area on the
// reference grid (x1 - x0, y1 - y0), and only the message of an error is passed on, without its
// stage.
Result<JpxHeader> read_jpx_header(std::span<const std::uint8_t> bytes) {
    JpxSource source;
    if (auto opened = open_jpx(bytes, source); !opened)
        return fail(std::move(opened.error().message));
    const opj_image_t& image = *source.image;
    JpxHeader header;
    header.width = image.x1 - image.x0;
    header.height = image.y1 - image.y0;
    header.components = image.numcomps;
    // This reflects the colour space the file declares; the component count is not checked here.
    header.cmyk = image.color_space == OPJ_CLRSPC_CMYK;
    return header;
}

std::expected<PixelImage, JpxError> decode_jpx_detailed(std::span<const std::uint8_t> bytes,
                                                        const JpxDecodeOptions& options) {
    JpxSource source;
    if (auto opened = open_jpx(bytes, source); !opened)
        return std::unexpected(std::move(opened.error()));
    opj_image_t* image = source.image.get();
    // OpenJPEG holds every sample as a 32-bit integer while it decodes.
    const std::uint64_t samples =
        pixel_bytes(image->x1 - image->x0, image->y1 - image->y0, std::max(image->numcomps, 1u));
    // The limit is divided by 4 to count four-byte samples. A numcomps of 0 is counted as 1 here,
    // and components_to_pixels refuses such an image later.
    if (samples > decode_pixel_limit / 4)
        return std::unexpected(decode_error(
            fmt::format("image of {} x {} with {} components is too large", image->x1 - image->x0,
                        image->y1 - image->y0, image->numcomps)));
    const std::string& last_error = source.last_error;
    // Both calls must succeed; because || stops at the first failure, opj_end_decompress runs only
    // after opj_decode has succeeded.
    if (!opj_decode(source.codec.get(), source.stream.get(), image) ||
        !opj_end_decompress(source.codec.get(), source.stream.get()))
        return std::unexpected(decode_error(last_error.empty() ? "decoding failed" : last_error));
    // options.cmyk, not the colour space the file declares, decides whether four components are
    // converted as inks.
    return components_to_pixels(*image, options.cmyk);
}

// Uses default options, so cmyk is false and CMYK data is refused by components_to_pixels.
std::expected<PixelImage, JpxError> decode_jpx_detailed(std::span<const std::uint8_t> bytes) {
    return decode_jpx_detailed(bytes, JpxDecodeOptions{});
}

// The same decode with default options, keeping only the error's message and dropping its stage.
Result<PixelImage> decode_jpx(std::span<const std::uint8_t> bytes) {
    auto image = decode_jpx_detailed(bytes);
    if (!image)
        return fail(std::move(image.error().message));
    return std::move(*image);
}

}  // namespace velloma
