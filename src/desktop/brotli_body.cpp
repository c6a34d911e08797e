/*
 * Decompresses one Brotli body with the library's streaming decoder, feeding the input in chunks
 * and appending each chunk of output. The decoder instance is owned by a unique_ptr with a custom
 * deleter, so every return path destroys it. Success requires the stream to end exactly where the
 * body ends.
 */
#include "desktop/brotli_body.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace velloma::desktop {

namespace {
constexpr std::size_t buffer_size = 4096;

struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};
}  // namespace

Result<std::vector<std::uint8_t>> decode_brotli(std::string_view body, std::size_t expected_size) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder)
        return fail("brotli: out of memory");

    std::vector<std::uint8_t> out;
    // expected_size only sizes the first reservation; the output still grows past it, and a
    // shorter result is not an error.
    out.reserve(expected_size);
    std::array<std::uint8_t, buffer_size> input{};
    std::array<std::uint8_t, buffer_size> output{};
    std::size_t consumed = 0;
    std::size_t available_in = 0;
    const std::uint8_t* next_in = input.data();

    for (;;) {
        // Refills only once the decoder has taken the whole previous chunk; a 10000-byte body, for
        // example, is fed as 4096, 4096 and then 1808 bytes.
        if (available_in == 0 && consumed < body.size()) {
            available_in = std::min(buffer_size, body.size() - consumed);
            std::memcpy(input.data(), body.data() + consumed, available_in);
            consumed += available_in;
            next_in = input.data();
        }
        std::size_t available_out = output.size();
        std::uint8_t* next_out = output.data();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // Keeps whatever this round produced, even when the decoder only paused because the output
        // buffer was full.
        out.insert(out.end(), output.data(), next_out);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (available_in != 0 || consumed != body.size()) {
                    return fail("brotli: data after the end of the stream");
                }
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // Needing more input with nothing left to give means the body stops mid-stream.
                if (consumed == body.size())
                    return fail("brotli: truncated stream");
                break;
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return fail(std::string("brotli: ") +
                            BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
        }
    }
}

}  // namespace velloma::desktop
