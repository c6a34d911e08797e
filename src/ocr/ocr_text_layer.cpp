#include "ocr/ocr_text_layer.h"

#include <charconv>
#include <cmath>

#include "common/number_format.h"

namespace velloma {

namespace {

constexpr double font_size_factor = 0.85;
constexpr double smallest_font_size = 1.0;
constexpr double mean_glyph_width = ocr_glyph_width_thousandths / 1000.0;
constexpr double scaling_unit = 100;

std::string escaped_text(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\' || c == '(' || c == ')')
            out += '\\';
        out += c;
    }
    return out;
}

void append_move(std::string& out, double x, double y) {
    out += format_fixed_decimals(x, 2);
    out += ' ';
    out += format_fixed_decimals(y, 2);
    out += " Td\n";
}

void append_block(std::string& out, const OcrBlock& block, double width, double height) {
    if (block.text.empty())
        return;
    const double px = block.x * width;
    const double py = block.y * height;
    const double size = (block.height * height) * font_size_factor;
    if (size < smallest_font_size)
        return;
    const double n = static_cast<double>(block.text.size());
    const double d = (n * size) * mean_glyph_width;
    const double tz = ((block.width * width) / d) * scaling_unit;
    // A value that is not finite would write "inf" or "nan" into the page's content.
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(size) || !std::isfinite(tz))
        return;

    out += "/";
    out += ocr_font_resource_name;
    out += ' ';
    out += format_fixed_shortest(size);
    out += " Tf\n";
    append_move(out, px, py);
    if (d > 0) {
        out += format_fixed_decimals(tz, 1);
        out += " Tz\n";
    }
    out += '(';
    out += escaped_text(block.text);
    out += ") Tj\n";
    append_move(out, -px, -py);
}

}  // namespace

std::string format_fixed_decimals(double value, int decimals) {
    char buffer[400];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, r.ptr);
}

std::string build_ocr_text_layer(std::span<const OcrBlock> blocks, double width, double height) {
    if (blocks.empty())
        return {};
    std::string out = "BT\n3 Tr\n";
    for (const OcrBlock& block : blocks)
        append_block(out, block, width, height);
    out += "ET\n";
    return out;
}

}  // namespace velloma
