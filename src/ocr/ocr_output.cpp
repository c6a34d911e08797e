/*
 * Reads the OCR process's output into OcrBlocks. The raw text is first made valid UTF-8 and
 * trimmed of Unicode white space. Empty or "null" output means no words. Otherwise the JSON must
 * be an array of blocks or a single block, where each block is an object with the six keys or a
 * six-item array in key order. Anything else fails with a preview of the output cut at a character
 * boundary.
 */
#include "ocr/ocr_output.h"

#include <fmt/format.h>
#include <array>
#include <cstdint>
#include <optional>

#include "common/json_value.h"
#include "common/utf8.h"

namespace velloma {

namespace {

// Deep enough for any value a skipped key may hold; the reader recurses per level.
constexpr std::size_t ocr_json_depth = 1024;

// Positions here decide slots in the fields array: text first, then the five numbers in the order
// block_from_fields stores them. The array form of a block uses the same order.
constexpr std::array<std::string_view, 6> block_keys = {"text", "confidence", "x",
                                                        "y",    "width",      "height"};

// Exactly the characters of Unicode's White_Space property.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the character starting at i of valid UTF-8 text; answers its length.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& c) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Decodes only valid UTF-8, so the lead byte alone gives the length: 0xC3 gives 2 and 0xE2
    // gives 3.
    std::size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return length;
}

bool is_continuation(char b) {
    return (static_cast<unsigned char>(b) & 0xC0) == 0x80;
}

// The start of the character that ends at (before) position end.
std::size_t char_start_before(std::string_view s, std::size_t end) {
    // Steps back over continuation bytes to the lead byte. Stopping at 0 keeps the index inside
    // the text.
    std::size_t i = end - 1;
    while (i > 0 && is_continuation(s[i]))
        --i;
    return i;
}

std::optional<double> number_of(const json::Value& v) {
    if (!v.is_number())
        return std::nullopt;
    return v.number();
}

// All six fields must be present, the first must be a string and the other five numbers. Any gap
// or wrong type rejects the block.
std::optional<OcrBlock> block_from_fields(const std::array<const json::Value*, 6>& fields) {
    for (const json::Value* f : fields) {
        if (f == nullptr)
            return std::nullopt;
    }
    if (fields[0]->kind != json::Kind::String)
        return std::nullopt;
    OcrBlock block;
    block.text = fields[0]->text;
    double* numbers[] = {&block.confidence, &block.x, &block.y, &block.width, &block.height};
    for (std::size_t i = 0; i < 5; ++i) {
        const auto n = number_of(*fields[i + 1]);
        if (!n)
            return std::nullopt;
        *numbers[i] = *n;
    }
    return block;
}

// A line or paragraph number: a whole number from 1 up; anything else counts as not told.
std::uint32_t group_number(const json::Value& v) {
    const auto n = number_of(v);
    // 3.0 gives 3. Values such as 2.5, 0, -1 and NaN give 0. The range test runs before the cast,
    // so the cast only ever sees values in range.
    if (!n || !(*n >= 1 && *n <= 4294967295.0) || *n != static_cast<std::uint32_t>(*n))
        return 0;
    return static_cast<std::uint32_t>(*n);
}

// The array form must have exactly six items and carries no line or paragraph. In the object form,
// unknown keys are ignored but a repeated known key rejects the block. A repeated line or
// paragraph key is read in order, so the last one counts.
std::optional<OcrBlock> block_from(const json::Value& v) {
    std::array<const json::Value*, 6> fields{};
    if (v.kind == json::Kind::Array) {
        if (v.items.size() != fields.size())
            return std::nullopt;
        for (std::size_t i = 0; i < fields.size(); ++i)
            fields[i] = &v.items[i];
        return block_from_fields(fields);
    }
    if (v.kind != json::Kind::Object)
        return std::nullopt;
    for (const json::Member& m : v.members) {
        for (std::size_t i = 0; i < block_keys.size(); ++i) {
            if (m.key != block_keys[i])
                continue;
            if (fields[i] != nullptr)
                return std::nullopt;  // a known key given twice
            fields[i] = &m.value;
        }
    }
    auto block = block_from_fields(fields);
    if (!block)
        return block;
    for (const json::Member& m : v.members) {
        if (m.key == "line")
            block->line = group_number(m.value);
        else if (m.key == "paragraph")
            block->paragraph = group_number(m.value);
    }
    return block;
}

// A single bad element rejects the whole array.
std::optional<std::vector<OcrBlock>> blocks_from_array(const json::Value& v) {
    if (v.kind != json::Kind::Array)
        return std::nullopt;
    std::vector<OcrBlock> blocks;
    blocks.reserve(v.items.size());
    for (const json::Value& item : v.items) {
        auto block = block_from(item);
        if (!block)
            return std::nullopt;
        blocks.push_back(std::move(*block));
    }
    return blocks;
}

}  // namespace

// decode_at expects valid UTF-8, so the text goes through to_valid_utf8 first. White space is then
// dropped one character at a time from the front and then from the back.
std::string trimmed_process_text(std::string_view raw) {
    const std::string text = to_valid_utf8(raw);
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        char32_t c;
        const std::size_t length = decode_at(text, begin, c);
        if (!is_unicode_space(c))
            break;
        begin += length;
    }
    while (end > begin) {
        const std::size_t start = char_start_before(text, end);
        char32_t c;
        decode_at(text, start, c);
        if (!is_unicode_space(c))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// If the cut would land on a continuation byte, it moves back to that character's start. For "é"
// (C3 A9) with max_bytes 1, the answer is empty.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return text;
    std::size_t end = max_bytes;
    while (end > 0 && is_continuation(text[end]))
        --end;
    return text.substr(0, end);
}

Result<std::vector<OcrBlock>> read_ocr_output(std::string_view raw_output) {
    const std::string text = trimmed_process_text(raw_output);
    // Empty output or a literal null means the page had no words, not an error.
    if (text.empty() || text == "null")
        return std::vector<OcrBlock>{};
    // The array reading is tried first. ["word",0.9,0.1,0.2,0.3,0.4] fails it, because "word" is
    // not a block, and is then read as one block in array form.
    if (auto value = json::parse(text, ocr_json_depth)) {
        if (auto blocks = blocks_from_array(*value))
            return std::move(*blocks);
        if (auto block = block_from(*value))
            return std::vector<OcrBlock>{std::move(*block)};
    }
    // The message quotes the trimmed text, cut to ocr_output_preview_bytes.
    return fail(
        fmt::format("Failed to parse OCR output: {}", utf8_prefix(text, ocr_output_preview_bytes)));
}

}  // namespace velloma
