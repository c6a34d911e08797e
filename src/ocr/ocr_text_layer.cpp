#include "ocr/ocr_text_layer.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "common/number_format.h"
#include "common/utf8.h"

namespace velloma {

namespace {

constexpr double font_size_factor = 0.85;
constexpr double smallest_font_size = 1.0;
constexpr double mean_glyph_width = ocr_glyph_width_thousandths / 1000.0;
constexpr double scaling_unit = 100;

// The word's characters as the font's codes, written as a hex string; characters beyond the
// last free code are left out. Answers the number of characters written.
std::size_t append_codes(std::string& out, const std::string& text, OcrFontCodes& codes) {
    const std::string valid = to_valid_utf8(text);
    std::string_view rest = valid;
    std::size_t count = 0;
    out += '<';
    while (!rest.empty()) {
        const std::size_t length = std::max<std::size_t>(utf8_sequence_length(rest), 1);
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
        char32_t c = length == 1 ? byte(0) : byte(0) & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i)
            c = (c << 6) | (byte(i) & 0x3F);
        rest.remove_prefix(length);
        if (auto code = codes.code(c)) {
            out += fmt::format("{:04X}", *code);
            ++count;
        }
    }
    out += "> Tj\n";
    return count;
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

    void block(const OcrBlock& block) {
        if (block.text.empty())
            return;
        const double px = block.x * width_;
        const double py = block.y * height_;
        const double box_width = block.width * width_;
        const double size = (block.height * height_) * font_size_factor;
        if (size < smallest_font_size)
            return;
        // A value that is not finite would write "inf" or "nan" into the page's content.
        for (double value : {px, py, box_width, size})
            if (!std::isfinite(value) || std::abs(value) > largest_value)
                return;

        std::string shown;
        const std::size_t n = append_codes(shown, block.text, codes_);
        if (n == 0)
            return;
        // Tenths of a point and whole percents of scaling are well within what a box holds.
        const long long size_units = scaled_units(size, 1);
        // Stretched or squeezed so that n glyphs half an em wide span the box.
        const double d = (static_cast<double>(n) * (size_units / 10.0)) * mean_glyph_width;
        const double tz = (box_width / d) * scaling_unit;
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
    for (const OcrBlock& block : blocks)
        writer.block(block);
    out += "ET\n";
    if (placed)
        out += "Q\n";
    return out;
}

}  // namespace velloma
