// JPEG through libjpeg-turbo's libjpeg API. libjpeg reports errors by longjmp; everything
// that must be released lives outside the setjmp scope, so nothing is skipped.
#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <fmt/format.h>

#include "pdf/images/codecs/image_codecs.h"

namespace velloma {
namespace {

// jpeg_error_mgr must be the first member: libjpeg hands back a pointer to it, which jpeg_fail
// casts to the whole struct to reach jump and message.
struct JpegErrors {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

// This replaces libjpeg's exit on error. It formats the message into errors.message, then jumps
// back to the setjmp of whichever stage is running, and that stage reports the failure.
void jpeg_fail(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings and trace messages are dropped; only fatal errors reach the caller.
void jpeg_quiet(j_common_ptr, int) {}

void install_errors(JpegErrors& errors) {
    jpeg_std_error(&errors.base);
    errors.base.error_exit = jpeg_fail;
    errors.base.emit_message = jpeg_quiet;
}

// Samples are inks (0 = none), as PDF reads DCT data. Standalone Adobe files store inverted
// inks; inside a PDF such data come with a /Decode [1 0 ...] array, which keeps the image
// out of re-encoding altogether.
void cmyk_row_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::uint32_t width) {
    for (std::uint32_t x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        // Example: C=0, M=255, Y=0, K=0 gives k=255, red (255·255+127)/255 = 255, green 127/255 =
        // 0, blue 255. The +127 rounds to the nearest value.
        const unsigned k = 255u - cmyk[3];
        for (int c = 0; c < 3; ++c)
            rgb[c] = static_cast<std::uint8_t>(((255u - cmyk[c]) * k + 127) / 255);
    }
}

// Everything to release lives here, outside run_decode, whose locals a longjmp would skip. The
// destructor frees libjpeg's state whether or not a jump happened.
struct DecodeState {
    jpeg_decompress_struct info{};
    JpegErrors errors;
    PixelImage image;
    std::vector<std::uint8_t> cmyk_row;
    ~DecodeState() { jpeg_destroy_decompress(&info); }
};

// Runs the longjmp-guarded part; answers false with errors.message set on failure.
bool run_decode(DecodeState& s, std::span<const std::uint8_t> bytes,
                const JpegDecodeOptions& options, std::string& refusal) {
    // setjmp answers nonzero when jpeg_fail jumps back, which can happen from any libjpeg call
    // below.
    if (setjmp(s.errors.jump))
        return false;
    jpeg_create_decompress(&s.info);
    jpeg_mem_src(&s.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&s.info, TRUE);

    // The caller's /ColorTransform applies only when there is no Adobe marker. It sets how the
    // stored components are read: for example, 3 components with false are taken as RGB and not
    // converted from YCbCr.
    if (options.color_transform && !s.info.saw_Adobe_marker) {
        if (s.info.num_components == 3)
            s.info.jpeg_color_space = *options.color_transform ? JCS_YCbCr : JCS_RGB;
        else if (s.info.num_components == 4)
            s.info.jpeg_color_space = *options.color_transform ? JCS_YCCK : JCS_CMYK;
    }
    const J_COLOR_SPACE stored = s.info.jpeg_color_space;
    const bool cmyk = stored == JCS_CMYK || stored == JCS_YCCK;
    // CMYK and YCCK are decoded to CMYK and turned into RGB a row at a time below. gray8 narrows
    // only YCbCr data to luma.
    if (cmyk) {
        s.info.out_color_space = JCS_CMYK;
    } else if (s.info.num_components == 1 || (options.gray8 && stored == JCS_YCbCr)) {
        s.info.out_color_space = JCS_GRAYSCALE;
    } else {
        s.info.out_color_space = JCS_RGB;
    }
    // Output dimensions are settled before sizing, so the limit check uses the size that will
    // actually be written.
    jpeg_calc_output_dimensions(&s.info);
    const bool gray = s.info.out_color_space == JCS_GRAYSCALE;
    const std::uint32_t channels = gray ? 1 : 3;
    const std::uint64_t need = pixel_bytes(s.info.output_width, s.info.output_height, channels);
    if (need > decode_pixel_limit) {
        refusal = fmt::format("image of {} x {} needs {} bytes of pixels, more than {}",
                              s.info.output_width, s.info.output_height, need, decode_pixel_limit);
        // A refusal answers true with refusal set: it is not a libjpeg error, so errors.message
        // stays empty.
        return true;
    }
    s.image.width = s.info.output_width;
    s.image.height = s.info.output_height;
    s.image.layout = gray ? PixelLayout::Gray8 : PixelLayout::Rgb8;
    s.image.data.resize(need);
    // CMYK rows need a scratch row of 4 bytes per pixel, because the output rows hold only 3.
    if (cmyk)
        s.cmyk_row.resize(std::size_t{s.image.width} * 4);

    jpeg_start_decompress(&s.info);
    const std::size_t stride = std::size_t{s.image.width} * channels;
    while (s.info.output_scanline < s.info.output_height) {
        std::uint8_t* out = s.image.data.data() + stride * s.info.output_scanline;
        JSAMPROW row = cmyk ? s.cmyk_row.data() : out;
        // A call that yields no row ends the loop; rows not reached keep the zeros that resize
        // gave them.
        if (jpeg_read_scanlines(&s.info, &row, 1) != 1)
            break;
        if (cmyk)
            cmyk_row_to_rgb(s.cmyk_row.data(), out, s.image.width);
    }
    jpeg_finish_decompress(&s.info);
    return true;
}

// A destination manager that writes into a growing vector. base must come first because the
// callbacks cast info->dest back to this struct.
struct VectorDestination {
    jpeg_destination_mgr base;
    std::vector<std::uint8_t>* out;
    std::size_t max_bytes;
    bool too_large = false;
    JpegErrors* errors;
};

constexpr std::size_t destination_chunk = 64 * 1024;

void destination_init(j_compress_ptr info) {
    auto* d = reinterpret_cast<VectorDestination*>(info->dest);
    // It starts at 64 KiB; libjpeg fills the buffer and calls destination_grow when it is full.
    d->out->resize(destination_chunk);
    d->base.next_output_byte = d->out->data();
    d->base.free_in_buffer = d->out->size();
}

boolean destination_grow(j_compress_ptr info) {
    auto* d = reinterpret_cast<VectorDestination*>(info->dest);
    const std::size_t used = d->out->size();  // the whole buffer is full
    // The limit is checked only when a buffer fills. Growth adds half the size, at least 64 KiB:
    // 64, 128, 192, 288 KiB and so on. Output can therefore pass max_bytes inside the last buffer,
    // so encode_jpeg checks the final size again.
    if (used >= d->max_bytes) {
        d->too_large = true;
        // too_large is set before the jump so that encode_jpeg can tell this stop from a libjpeg
        // error; both make run_encode answer false.
        std::longjmp(d->errors->jump, 1);
    }
    d->out->resize(used + std::max(destination_chunk, used / 2));
    d->base.next_output_byte = d->out->data() + used;
    d->base.free_in_buffer = d->out->size() - used;
    return TRUE;
}

void destination_term(j_compress_ptr info) {
    auto* d = reinterpret_cast<VectorDestination*>(info->dest);
    // Trims the unused tail, leaving exactly the bytes written.
    d->out->resize(d->out->size() - d->base.free_in_buffer);
}

struct EncodeState {
    jpeg_compress_struct info{};
    JpegErrors errors;
    VectorDestination destination{};
    std::vector<std::uint8_t> out;
    ~EncodeState() { jpeg_destroy_compress(&info); }
};

// Must run before start_compress: info.err has to be set before jpeg_create_compress, and the
// destination's callbacks and pointers are wired here.
void prepare_encode(EncodeState& s, std::size_t max_bytes) {
    install_errors(s.errors);
    s.info.err = &s.errors.base;
    s.destination.base.init_destination = destination_init;
    s.destination.base.empty_output_buffer = destination_grow;
    s.destination.base.term_destination = destination_term;
    s.destination.out = &s.out;
    s.destination.max_bytes = max_bytes;
    s.destination.errors = &s.errors;
}

// Inside the caller's setjmp scope.
void start_compress(EncodeState& s, std::uint32_t width, std::uint32_t height, bool gray,
                    std::uint8_t quality, bool optimize_coding) {
    jpeg_create_compress(&s.info);
    s.info.dest = &s.destination.base;
    s.info.image_width = width;
    s.info.image_height = height;
    s.info.input_components = gray ? 1 : 3;
    s.info.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&s.info);
    jpeg_set_quality(&s.info, quality, TRUE);  // baseline tables
    // Optimised Huffman tables need every coefficient first, so the row encoder passes false.
    s.info.optimize_coding = optimize_coding ? TRUE : FALSE;
    jpeg_start_compress(&s.info, TRUE);
}

bool run_encode(EncodeState& s, const PixelImage& image, std::uint8_t quality) {
    if (setjmp(s.errors.jump))
        return false;
    const bool gray = image.layout == PixelLayout::Gray8;
    start_compress(s, image.width, image.height, gray, quality, true);
    const std::size_t stride = std::size_t{image.width} * (gray ? 1 : 3);
    while (s.info.next_scanline < s.info.image_height) {
        // libjpeg's row pointer type is non-const, but the rows are only read.
        JSAMPROW row = const_cast<std::uint8_t*>(image.data.data()) + stride * s.info.next_scanline;
        jpeg_write_scanlines(&s.info, &row, 1);
    }
    jpeg_finish_compress(&s.info);
    return true;
}

}  // namespace

Result<PixelImage> decode_jpeg(std::span<const std::uint8_t> bytes,
                               const JpegDecodeOptions& options) {
    if (bytes.empty())
        return fail("empty JPEG data");
    DecodeState state;
    install_errors(state.errors);
    state.info.err = &state.errors.base;
    std::string refusal;
    if (!run_decode(state, bytes, options, refusal))
        return fail(state.errors.message);
    if (!refusal.empty())
        return fail(refusal);
    return std::move(state.image);
}

Result<PixelImage> decode_jpeg(std::span<const std::uint8_t> bytes) {
    return decode_jpeg(bytes, JpegDecodeOptions{});
}

namespace {

bool run_read_header(DecodeState& s, std::span<const std::uint8_t> bytes) {
    if (setjmp(s.errors.jump))
        return false;
    jpeg_create_decompress(&s.info);
    jpeg_mem_src(&s.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&s.info, TRUE);
    return true;
}

}  // namespace

Result<ImageHeader> read_jpeg_header(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return fail("empty JPEG data");
    DecodeState state;
    install_errors(state.errors);
    state.info.err = &state.errors.base;
    if (!run_read_header(state, bytes))
        return fail(state.errors.message);
    return ImageHeader{state.info.image_width, state.info.image_height,
                       static_cast<std::uint32_t>(state.info.num_components)};
}

Result<std::vector<std::uint8_t>> encode_jpeg(const PixelImage& input, std::uint8_t quality,
                                              std::size_t max_bytes) {
    if (input.width == 0 || input.height == 0)
        return fail("image has no pixels");
    // JPEG_MAX_DIMENSION is libjpeg's own limit, checked here before libjpeg would stop with an
    // error.
    if (input.width > JPEG_MAX_DIMENSION || input.height > JPEG_MAX_DIMENSION)
        return fail(
            fmt::format("image of {} x {} is larger than JPEG allows", input.width, input.height));
    const std::uint64_t need =
        pixel_bytes(input.width, input.height, layout_bytes_per_pixel(input.layout));
    if (input.data.size() < need)
        return fail("pixel data shorter than the image");

    PixelImage converted;
    const PixelImage* image = &input;
    // Other layouts are converted into a local copy: the gray family becomes Gray8 and the rest
    // Rgb8, so run_encode only ever sees these two.
    if (input.layout != PixelLayout::Gray8 && input.layout != PixelLayout::Rgb8) {
        converted = layout_is_gray_family(input.layout) ? to_gray8(input) : to_rgb8(input);
        image = &converted;
    }
    EncodeState state;
    prepare_encode(state, max_bytes);
    // Quality 0 is raised to 1, the lowest value on the scale.
    if (!run_encode(state, *image, quality < 1 ? 1 : quality)) {
        if (state.destination.too_large)
            return fail(jpeg_too_large_text);
        return fail(state.errors.message);
    }
    // The limit is exclusive, and output that passed it inside the last buffer is caught here.
    // Example: with max_bytes of 100 KiB, the buffer grows from 64 to 128 KiB unchecked, and a
    // final 110 KiB is refused.
    if (state.out.size() >= max_bytes)
        return fail(jpeg_too_large_text);
    return std::move(state.out);
}

Result<std::vector<std::uint8_t>> encode_jpeg(const PixelImage& image, std::uint8_t quality) {
    // SIZE_MAX leaves the output size effectively unbounded.
    return encode_jpeg(image, quality, SIZE_MAX);
}

// failed stays set after any libjpeg error, so later calls refuse instead of going on with a
// compressor that was jumped out of mid-call.
struct JpegRowEncoder::State {
    EncodeState encode;
    std::uint32_t width = 0, height = 0;
    PixelLayout layout = PixelLayout::Rgb8;
    bool failed = false;
};

JpegRowEncoder::JpegRowEncoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
JpegRowEncoder::~JpegRowEncoder() = default;

Result<std::unique_ptr<JpegRowEncoder>> JpegRowEncoder::start(std::uint32_t width,
                                                              std::uint32_t height, bool gray,
                                                              std::uint8_t quality) {
    if (width == 0 || height == 0)
        return fail("image has no pixels");
    if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return fail(fmt::format("image of {} x {} is larger than JPEG allows", width, height));
    // The state lives on the heap so that the jmp_buf, and the pointers wired into it (err, dest,
    // out), keep one address for the encoder's whole life.
    auto state = std::make_unique<State>();
    state->width = width;
    state->height = height;
    state->layout = gray ? PixelLayout::Gray8 : PixelLayout::Rgb8;
    EncodeState& s = state->encode;
    prepare_encode(s, SIZE_MAX);
    // This setjmp guards only start_compress. Each later method sets its own, because a jmp_buf is
    // no longer valid once the function that set it has returned.
    if (setjmp(s.errors.jump))
        return fail(s.errors.message);
    start_compress(s, width, height, gray, quality < 1 ? 1 : quality, false);
    return std::unique_ptr<JpegRowEncoder>(new JpegRowEncoder(std::move(state)));
}

Status JpegRowEncoder::write_rows(const PixelImage& rows) {
    State& state = *state_;
    EncodeState& s = state.encode;
    if (state.failed)
        return fail("the encoder failed earlier");
    // Rows must match the start's width and layout, fit the rows still due and hold enough bytes.
    // Example: with height 100 and 96 rows written, at most 4 more rows are taken.
    if (rows.layout != state.layout || rows.width != state.width ||
        rows.height > s.info.image_height - s.info.next_scanline ||
        rows.data.size() <
            pixel_bytes(rows.width, rows.height, layout_bytes_per_pixel(rows.layout)))
        return fail("rows do not fit the image");
    if (setjmp(s.errors.jump)) {
        state.failed = true;
        return fail(s.errors.message);
    }
    const std::size_t stride = std::size_t{rows.width} * layout_bytes_per_pixel(rows.layout);
    for (std::uint32_t y = 0; y < rows.height; ++y) {
        JSAMPROW row = const_cast<std::uint8_t*>(rows.data.data()) + stride * y;
        jpeg_write_scanlines(&s.info, &row, 1);
    }
    return {};
}

Result<std::vector<std::uint8_t>> JpegRowEncoder::finish() {
    State& state = *state_;
    EncodeState& s = state.encode;
    if (state.failed)
        return fail("the encoder failed earlier");
    // Every row must have been written before the file is finished.
    if (s.info.next_scanline != s.info.image_height)
        return fail("rows missing from the image");
    if (setjmp(s.errors.jump)) {
        state.failed = true;
        return fail(s.errors.message);
    }
    jpeg_finish_compress(&s.info);
    // The vector is moved out, so the file is handed over only once.
    return std::move(s.out);
}

}  // namespace velloma
