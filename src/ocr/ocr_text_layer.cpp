#include "ocr/ocr_text_layer.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/number_format.h"
#include "common/utf8.h"

namespace velloma {

namespace {

constexpr double font_size_factor = 0.85;
constexpr double smallest_font_size = 1.0;
constexpr double mean_glyph_width = ocr_glyph_width_thousandths / 1000.0;
constexpr double scaling_unit = 100;

// The characters of valid UTF-8 text.
std::vector<char32_t> characters_of(std::string_view valid) {
    std::vector<char32_t> out;
    while (!valid.empty()) {
        const std::size_t length = std::max<std::size_t>(utf8_sequence_length(valid), 1);
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(valid[i]); };
        char32_t c = length == 1 ? byte(0) : byte(0) & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i)
            c = (c << 6) | (byte(i) & 0x3F);
        valid.remove_prefix(length);
        out.push_back(c);
    }
    return out;
}

// The text's characters as the font's codes, in hex; characters beyond the last free code are
// left out. Answers the number of characters written.
std::size_t append_codes(std::string& out, std::string_view text, OcrFontCodes& codes) {
    std::size_t count = 0;
    for (char32_t c : characters_of(to_valid_utf8(text))) {
        if (auto code = codes.code(c)) {
            out += fmt::format("{:04X}", *code);
            ++count;
        }
    }
    return count;
}

// Scripts written without spaces between words (Chinese, Japanese), whose recognised words are
// often single characters: their neighbours are not parted by a space.
bool written_unspaced(char32_t c) {
    return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x20000 && c <= 0x3FFFF);
}

bool joined_without_space(const std::string& before, const std::string& after) {
    const auto first = characters_of(to_valid_utf8(before));
    const auto second = characters_of(to_valid_utf8(after));
    return !first.empty() && !second.empty() && written_unspaced(first.back()) &&
           written_unspaced(second.front());
}

// Beyond this a coordinate or size means nothing on a page; such a word is left out.
constexpr double largest_value = 1e9;

// The value rounded to `decimals` decimals (exactly, ties to even), counted in those units.
long long scaled_units(double value, int decimals) {
    std::string text = format_fixed_decimals(value, decimals);
    std::erase(text, '.');
    return std::stoll(text);
}

// Units of 10^-decimals with the fewest digits: 1230 hundredths as 12.3, -5 as -0.05, 0 as 0.
std::string compact_units(long long units, int decimals) {
    long long scale = 1;
    for (int i = 0; i < decimals; ++i)
        scale *= 10;
    const unsigned long long magnitude =
        units < 0 ? 0ULL - static_cast<unsigned long long>(units) : units;
    std::string out = units < 0 ? "-" : "";
    out += std::to_string(magnitude / scale);
    if (decimals == 0)
        return out;
    std::string fraction = std::to_string(magnitude % scale);
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (!fraction.empty())
        out += "." + fraction;
    return out;
}

// Writes the words one after the other: each Td moves from the previous word's start, and the
// font size and the horizontal scaling are set only when they change.
class LayerWriter {
  public:
    LayerWriter(std::string& out, const OcrPagePlacement& placement, OcrFontCodes& codes)
        : out_(out), width_(placement.width), height_(placement.height), codes_(codes) {}

    // The word at its own x, on the baseline `bottom` with the font size of a line `height`
    // tall (fractions of the view). A word followed on its line by `next` ends in a space that
    // reaches the next word, so that extractors find the gap however narrow it is; in a script
    // written without spaces the word itself reaches the next one, so they read as one.
    void word(const OcrBlock& block, double bottom, double height, const OcrBlock* next) {
        if (block.text.empty())
            return;
        const double px = block.x * width_;
        const double py = bottom * height_;
        const double box_width = block.width * width_;
        const double size = (height * height_) * font_size_factor;
        if (size < smallest_font_size)
            return;
        // A value that is not finite would write "inf" or "nan" into the page's content.
        for (double value : {px, py, box_width, size})
            if (!std::isfinite(value) || std::abs(value) > largest_value)
                return;

        std::string shown = "<";
        std::size_t n = append_codes(shown, block.text, codes_);
        if (n == 0)
            return;
        double span = box_width;
        if (next != nullptr && std::isfinite(next->x)) {
            const bool spaced = !joined_without_space(block.text, next->text);
            if (!spaced || append_codes(shown, " ", codes_) == 1) {
                n += spaced;
                span = std::max(box_width, std::min(next->x * width_ - px, largest_value));
            }
        }
        shown += "> Tj\n";
        // Tenths of a point and whole percents of scaling are well within what a box holds.
        const long long size_units = scaled_units(size, 1);
        // Stretched or squeezed so that n glyphs half an em wide span the box (and the gap).
        const double d = (static_cast<double>(n) * (size_units / 10.0)) * mean_glyph_width;
        const double tz = (span / d) * scaling_unit;
        if (!std::isfinite(tz) || std::abs(tz) > largest_value)
            return;
        const long long scale_units = scaled_units(tz, 0);
        const long long x = scaled_units(px, 2), y = scaled_units(py, 2);

        if (size_units != size_) {
            out_ +=
                fmt::format("/{} {} Tf\n", ocr_font_resource_name, compact_units(size_units, 1));
            size_ = size_units;
        }
        out_ += fmt::format("{} {} Td\n", compact_units(x - x_, 2), compact_units(y - y_, 2));
        x_ = x;
        y_ = y;
        if (scale_units != scale_) {
            out_ += fmt::format("{} Tz\n", compact_units(scale_units, 0));
            scale_ = scale_units;
        }
        out_ += shown;
    }

  private:
    std::string& out_;
    double width_, height_;
    OcrFontCodes& codes_;
    // Nothing set yet: no word has a value this far out.
    static constexpr long long unset = std::numeric_limits<long long>::min();
    long long size_ = unset, scale_ = unset;
    long long x_ = 0, y_ = 0;  // the previous word's start, in hundredths of a point
};

// The words [begin, end) of one text line. Its baseline runs through `bottom` at the view's
// left edge and rises by `slope` per width (fractions of the view); its font size is that of
// a line `height` tall. A line that is not grouped is one word that stands alone.
struct LineExtent {
    std::size_t begin = 0, end = 0;
    double bottom = 0, slope = 0, height = 0;
    bool grouped = false;

    double baseline_under(const OcrBlock& word) const {
        return bottom + slope * (word.x + word.width / 2);
    }
};

bool same_group(std::uint32_t a, std::uint32_t b) {
    return a != 0 && a == b;
}

bool drawable(const OcrBlock& b) {
    return !b.text.empty() && std::isfinite(b.x) && std::isfinite(b.width) && std::isfinite(b.y) &&
           std::isfinite(b.y + b.height);
}

double median(std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// Whether the words run left to right along one row, each overlapping the one before by half
// the lower one's height. Words stacked in a column (a line the recogniser read turned) do not.
bool reads_across(std::span<const OcrBlock> words) {
    const OcrBlock* previous = nullptr;
    for (const OcrBlock& word : words) {
        if (!drawable(word))
            continue;
        if (previous != nullptr) {
            const double overlap = std::min(previous->y + previous->height, word.y + word.height) -
                                   std::max(previous->y, word.y);
            if (word.x < previous->x || !(overlap >= 0.5 * std::min(previous->height, word.height)))
                return false;
        }
        previous = &word;
    }
    return true;
}

// The rise of the words' bottoms along a line (least squares over the word centres), from
// lines of at least this many words: fewer give no slope worth trusting.
constexpr std::size_t words_for_slope = 4;
// A scan turned further than this (about 6 degrees) is not read as straight lines anyway.
constexpr double largest_slope = 0.1;

std::optional<double> bottom_slope(std::span<const OcrBlock> words) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const OcrBlock& word : words) {
        if (!drawable(word))
            continue;
        const double x = word.x + word.width / 2;
        n += 1;
        sx += x;
        sy += word.y;
        sxx += x * x;
        sxy += x * word.y;
    }
    const double spread = n * sxx - sx * sx;
    if (n < words_for_slope || !(spread > 0))
        return std::nullopt;
    const double slope = (n * sxy - sx * sy) / spread;
    return std::isfinite(slope) ? std::optional(slope) : std::nullopt;
}

// The recogniser's lines, in its order: a run of words with the same line number that reads
// across; else each word alone. The grouped lines follow the page's skew (the median slope of
// its longer lines), with the bottom and height of their words measured along it.
std::vector<LineExtent> text_lines(std::span<const OcrBlock> blocks) {
    std::vector<LineExtent> lines;
    std::vector<double> slopes;
    for (std::size_t i = 0; i < blocks.size();) {
        std::size_t end = i + 1;
        while (end < blocks.size() && same_group(blocks[end].line, blocks[i].line) &&
               blocks[end].paragraph == blocks[i].paragraph)
            ++end;
        const auto words = blocks.subspan(i, end - i);
        if (blocks[i].line != 0 && reads_across(words)) {
            lines.push_back({i, end, 0, 0, 0, true});
            if (auto slope = bottom_slope(words))
                slopes.push_back(*slope);
        } else {
            for (std::size_t k = i; k < end; ++k)
                lines.push_back({k, k + 1, blocks[k].y, 0, blocks[k].height, false});
        }
        i = end;
    }
    const double skew =
        slopes.empty() ? 0 : std::clamp(median(slopes), -largest_slope, largest_slope);
    for (LineExtent& line : lines) {
        if (!line.grouped)
            continue;
        double bottom = std::numeric_limits<double>::infinity();
        double top = -bottom;
        for (std::size_t k = line.begin; k < line.end; ++k) {
            const OcrBlock& word = blocks[k];
            if (!drawable(word))
                continue;
            const double rise = skew * (word.x + word.width / 2);
            bottom = std::min(bottom, word.y - rise);
            top = std::max(top, word.y + word.height - rise);
        }
        if (bottom <= top) {
            line.bottom = bottom;
            line.slope = skew;
            line.height = top - bottom;
        } else {  // no word to draw: the first word's own values, which skip it as before
            line.bottom = blocks[line.begin].y;
            line.height = blocks[line.begin].height;
        }
    }
    return lines;
}

// One font size for all lines of a paragraph, from their median height, so that a text
// extractor keeps the lines together (and joins a word broken over two of them).
void even_paragraph_heights(std::span<const OcrBlock> blocks, std::vector<LineExtent>& lines) {
    for (std::size_t i = 0; i < lines.size();) {
        std::size_t end = i + 1;
        const std::uint32_t paragraph = blocks[lines[i].begin].paragraph;
        while (end < lines.size() && lines[i].grouped && lines[end].grouped &&
               same_group(blocks[lines[end].begin].paragraph, paragraph))
            ++end;
        if (end - i > 1) {
            std::vector<double> heights;
            for (std::size_t k = i; k < end; ++k)
                heights.push_back(lines[k].height);
            const double height = median(std::move(heights));
            for (std::size_t k = i; k < end; ++k)
                lines[k].height = height;
        }
        i = end;
    }
}

}  // namespace

std::string format_fixed_decimals(double value, int decimals) {
    char buffer[400];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, r.ptr);
}

std::string build_ocr_text_layer(std::span<const OcrBlock> blocks,
                                 const OcrPagePlacement& placement, OcrFontCodes& codes) {
    if (blocks.empty())
        return {};
    const bool placed = placement.matrix != OcrPagePlacement{}.matrix;
    std::string out;
    if (placed) {
        out += "q\n";
        for (double value : placement.matrix) {
            out += format_fixed_shortest(value);
            out += ' ';
        }
        out += "cm\n";
    }
    out += "BT\n3 Tr\n";
    LayerWriter writer(out, placement, codes);
    std::vector<LineExtent> lines = text_lines(blocks);
    even_paragraph_heights(blocks, lines);
    for (const LineExtent& line : lines)
        for (std::size_t k = line.begin; k < line.end; ++k)
            writer.word(blocks[k], line.baseline_under(blocks[k]), line.height,
                        line.grouped && k + 1 < line.end ? &blocks[k + 1] : nullptr);
    out += "ET\n";
    if (placed)
        out += "Q\n";
    return out;
}

}  // namespace velloma
