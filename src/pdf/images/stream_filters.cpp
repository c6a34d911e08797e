/*
 * Provides the stream helpers for images: PDF names turned into valid UTF-8 text, object ids as
 * text, an image's first filter name, and zlib compression and inflation. Inflation first tries
 * libdeflate in one call when the expected size and a bound are known. Otherwise, or when that
 * fails, it falls back to streaming zlib, which grows the buffer up to `max_output` and fails when
 * the data would go past it.
 */
#include "pdf/images/stream_filters.h"

#include <algorithm>
#include <optional>

#include <libdeflate.h>
#include <zlib.h>

#include <fmt/format.h>

namespace velloma {
namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when it is invalid.
std::size_t utf8_sequence(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    std::uint32_t min;
    // The lead byte's high bits give the length: 110xxxxx gives 2, 1110xxxx gives 3, 11110xxx
    // gives 4. Continuation or other bytes as a lead are invalid. `min` is the smallest code point
    // each length may carry, so overlong forms such as C0 80 are rejected.
    if ((lead & 0xE0) == 0xC0)
        length = 2, min = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, min = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, min = 0x10000;
    else
        return 0;
    // A sequence cut off by the end of the text is invalid.
    if (i + length > text.size())
        return 0;
    // Keeps only the lead's payload bits: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    std::uint32_t code = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong encodings, values past the Unicode range and UTF-16 surrogates.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

std::string pdf_name_text(const std::string& qpdf_name) {
    // QPDF keeps the leading slash in names; the text shown drops it.
    const std::string bytes = qpdf_name.starts_with('/') ? qpdf_name.substr(1) : qpdf_name;
    std::string text;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence(bytes, i);
        // Each invalid byte becomes one UTF-8 replacement character, and decoding resumes at the
        // next byte.
        if (n == 0) {
            text += "\xEF\xBF\xBD";
            ++i;
        } else {
            text.append(bytes, i, n);
            i += n;
        }
    }
    return text;
}

std::string object_id_text(QPDFObjGen id) {
    // For object 12, generation 0, this gives "(12, 0)".
    return fmt::format("({}, {})", id.getObj(), id.getGen());
}

std::string image_filter_name(QPDFObjectHandle dictionary) {
    QPDFObjectHandle filter = dictionary.getKey("/Filter");
    // Follows first items through directly held arrays, so [/FlateDecode /DCTDecode] gives
    // "FlateDecode". An indirect value, an empty array or any other type gives an empty string.
    while (!filter.isIndirect()) {
        if (filter.isName())
            return pdf_name_text(filter.getName());
        if (!filter.isArray() || filter.getArrayNItems() == 0)
            return {};
        filter = filter.getArrayItem(0);
    }
    return {};
}

namespace {

// libdeflate inflates in one call into a buffer of known size, several times faster than
// zlib; it answers nothing for data that end early or are damaged, which zlib then handles.
std::optional<std::vector<std::uint8_t>> inflate_whole(std::span<const std::uint8_t> bytes,
                                                       std::size_t capacity) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.resize(capacity);
    std::size_t produced = 0;
    // Passing `produced` lets output shorter than `capacity` succeed. Output that would not fit
    // counts as failure like damaged data.
    const libdeflate_result r = libdeflate_zlib_decompress(d, bytes.data(), bytes.size(),
                                                           out.data(), out.size(), &produced);
    libdeflate_free_decompressor(d);
    if (r != LIBDEFLATE_SUCCESS)
        return std::nullopt;
    out.resize(produced);
    return out;
}

}  // namespace

std::vector<std::uint8_t> deflate_stream(std::span<const std::uint8_t> bytes) {
    // Level 1 is libdeflate's fastest setting.
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    if (!c)
        return {};
    // The buffer is sized to libdeflate's bound so compression cannot run out of room, then
    // trimmed to what was written.
    std::vector<std::uint8_t> out(libdeflate_zlib_compress_bound(c, bytes.size()));
    out.resize(libdeflate_zlib_compress(c, bytes.data(), bytes.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

Result<std::vector<std::uint8_t>> inflate_stream(std::span<const std::uint8_t> bytes,
                                                 std::size_t max_output,
                                                 std::size_t expected_output) {
    // The one-call path needs both a known size and a real bound, since its buffer must be sized
    // in advance.
    if (expected_output != 0 && max_output != SIZE_MAX) {
        // Most data fill exactly what was expected; the margin is only touched when needed.
        const std::size_t snug = std::min(max_output, expected_output + 4096);
        if (auto whole = inflate_whole(bytes, snug))
            return std::move(*whole);
        if (snug < max_output) {
            if (auto whole = inflate_whole(bytes, max_output))
                return std::move(*whole);
        }
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return fail("zlib: cannot start the inflater");
    std::vector<std::uint8_t> out;
    // The first buffer is one past the expected size, or four times the input, at least 1024 bytes
    // and never above the bound.
    const std::size_t first = expected_output != 0 ? expected_output + 1 : bytes.size() * 4;
    out.resize(std::min<std::size_t>(std::max<std::size_t>(first, 1024), max_output));
    z.next_in = const_cast<Bytef*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t produced = 0;
    int status = Z_OK;
    while (true) {
        if (produced == out.size()) {
            if (out.size() >= max_output) {
                // Full at the bound: fine only if the deflate data end exactly here.
                unsigned char probe;
                z.next_out = &probe;
                z.avail_out = 1;
                // The buffer is exactly at the bound: asks for one more byte to learn whether the
                // data go on.
                z.avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, UINT32_MAX));
                const Bytef* before = z.next_in;
                status = inflate(&z, Z_NO_FLUSH);
                in_left -= static_cast<std::size_t>(z.next_in - before);
                // A byte came out, so the data exceed the bound.
                if (z.avail_out == 0) {
                    inflateEnd(&z);
                    return fail(std::string("zlib: ") + inflate_limit_text);
                }
                break;
            }
            // A bounded inflation goes straight to its bound: doubling would hold the old
            // and the new buffer together, half again above the bound at the peak.
            out.resize(max_output != SIZE_MAX ? max_output
                                              : std::max(out.size() * 2, out.size() + 1));
        }
        z.next_out = out.data() + produced;
        z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - produced, UINT32_MAX));
        z.avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, UINT32_MAX));
        const Bytef* before_in = z.next_in;
        const uInt before_out = z.avail_out;
        status = inflate(&z, Z_NO_FLUSH);
        in_left -= static_cast<std::size_t>(z.next_in - before_in);
        produced += before_out - z.avail_out;
        if (status == Z_STREAM_END)
            break;
        // Z_BUF_ERROR and input used up with room left both mean truncated data: the loop stops,
        // and what was produced is kept rather than failed.
        if (status == Z_BUF_ERROR)
            break;  // no progress possible: the data end early
        if (status != Z_OK && status != Z_BUF_ERROR)
            break;
        if (in_left == 0 && z.avail_out != 0)
            break;
    }
    std::string message = z.msg ? z.msg : "";
    inflateEnd(&z);
    // Only these statuses count as errors. zlib's own message is used when it gives one, else the
    // status number.
    if (status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_NEED_DICT ||
        status == Z_STREAM_ERROR)
        return fail("zlib: " + (message.empty() ? fmt::format("error {}", status) : message));
    out.resize(produced);
    return out;
}

}  // namespace velloma
