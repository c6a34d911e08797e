#pragma once

#include <span>
#include <string>

#include "ocr/ocr_block.h"

namespace velloma {

inline constexpr const char* ocr_font_resource_name = "Hlv";
// The mean glyph width the layer assumes, in thousandths of the font size.
inline constexpr int ocr_glyph_width_thousandths = 500;

// The content stream that draws each word invisibly (render mode 3) over its box on a page of
// width x height points, in the font resource Hlv. No blocks: the empty string.
std::string build_ocr_text_layer(std::span<const OcrBlock> blocks, double width, double height);

// Exactly rounded fixed notation, ties to even, "-" on every negative value (zero too).
std::string format_fixed_decimals(double value, int decimals);

}  // namespace velloma
