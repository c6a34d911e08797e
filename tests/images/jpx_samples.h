/*
 * Builds lossless JPEG 2000 test data in memory with OpenJPEG. Each Component describes one plane;
 * encode_jpx turns them into an opj_image, encodes it as a raw codestream or a JP2 file, and
 * gathers the bytes in a MemoryWriter. The write, skip and seek callbacks all reach that writer
 * through the stream's user data, so it must outlive the stream.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <openjpeg.h>

#include <gtest/gtest.h>

namespace velloma::test {

// samples are copied index for index into a plane of ceil(width / subsampling) x ceil(height /
// subsampling) values.
struct Component {
    std::uint32_t precision;
    bool is_signed;
    std::uint32_t subsampling;  // 1: full size
    std::vector<int> samples;   // width x height (at full size), row order
};

// The JP2 writer seeks back to fill in box lengths.
struct MemoryWriter {
    // Grows as writes go past its end; earlier bytes may be rewritten after a seek.
    std::vector<std::uint8_t> bytes;
    // Where the next write lands; skip and seek move it.
    std::size_t position = 0;
};

// The vector grows only when the write reaches past its end. A write after a backward seek
// overwrites bytes in place. The full size is always reported as written.
inline OPJ_SIZE_T write_memory(void* buffer, OPJ_SIZE_T size, void* user) {
    auto* w = static_cast<MemoryWriter*>(user);
    if (w->bytes.size() < w->position + size)
        w->bytes.resize(w->position + size);
    std::memcpy(w->bytes.data() + w->position, buffer, size);
    w->position += size;
    return size;
}
// Only moves the position; a later write past the end resizes, which zero-fills any skipped gap.
inline OPJ_OFF_T skip_memory(OPJ_OFF_T count, void* user) {
    static_cast<MemoryWriter*>(user)->position += count;
    return count;
}
// Absolute position; the seek always reports success.
inline OPJ_BOOL seek_memory(OPJ_OFF_T to, void* user) {
    static_cast<MemoryWriter*>(user)->position = static_cast<std::size_t>(to);
    return OPJ_TRUE;
}

// Lossless JPEG 2000 of the given components, as a codestream or a JP2 file.
inline std::vector<std::uint8_t> encode_jpx(std::uint32_t width, std::uint32_t height,
                                            const std::vector<Component>& components, bool jp2,
                                            bool cmyk = false) {
    std::vector<opj_image_cmptparm_t> parameters(components.size());
    for (std::size_t c = 0; c < components.size(); ++c) {
        auto& p = parameters[c];
        std::memset(&p, 0, sizeof p);
        // Plane sizes round up: width 5 with subsampling 2 gives 3 samples per row.
        p.dx = p.dy = components[c].subsampling;
        p.w = (width + p.dx - 1) / p.dx;
        p.h = (height + p.dy - 1) / p.dy;
        p.prec = components[c].precision;
        p.sgnd = components[c].is_signed;
    }
    // Four components are CMYK only when asked. Three or more otherwise count as sRGB, and fewer
    // are gray.
    const auto space = components.size() == 4 && cmyk ? OPJ_CLRSPC_CMYK
                       : components.size() >= 3       ? OPJ_CLRSPC_SRGB
                                                      : OPJ_CLRSPC_GRAY;
    opj_image_t* image =
        opj_image_create(static_cast<OPJ_UINT32>(components.size()), parameters.data(), space);
    image->x0 = image->y0 = 0;
    image->x1 = width;
    image->y1 = height;
    for (std::size_t c = 0; c < components.size(); ++c)
        for (std::size_t i = 0; i < components[c].samples.size(); ++i)
            image->comps[c].data[i] = components[c].samples[i];
    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    // A single resolution level means no wavelet decomposition, which even the 1 x 1 test image
    // can take.
    settings.numresolution = 1;
    opj_codec_t* codec = opj_create_compress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_setup_encoder(codec, &settings, image);
    MemoryWriter out;
    // An output stream (OPJ_FALSE) with a 64 KiB buffer. No free function is given because out
    // lives on this stack frame.
    opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
    opj_stream_set_user_data(stream, &out, nullptr);
    opj_stream_set_write_function(stream, write_memory);
    opj_stream_set_skip_function(stream, skip_memory);
    opj_stream_set_seek_function(stream, seek_memory);
    // The && chain stops at the first failing step.
    const bool ok = opj_start_compress(codec, image, stream) && opj_encode(codec, stream) &&
                    opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    // A failed encode is recorded, but whatever bytes were written are still returned.
    EXPECT_TRUE(ok);
    return out.bytes;
}

}  // namespace velloma::test
