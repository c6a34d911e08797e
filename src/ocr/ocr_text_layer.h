#pragma once

#include <array>
#include <span>
#include <string>

#include "ocr/ocr_block.h"
#include "ocr/ocr_font.h"

namespace velloma {

inline constexpr const char* ocr_font_resource_name = "Hlv";
// The mean glyph width the layer assumes, in thousandths of the font size.
inline constexpr int ocr_glyph_width_thousandths = 500;

// Where the rendered page image lies on the page: the image's view of the page in points
// (the visible box, turned as the renderer turns it), and the map from that view (origin at
// its bottom left) into the page's default user space: x' = a x + c y + e, y' = b x + d y + f
// for the matrix {a, b, c, d, e, f}.
struct OcrPagePlacement {
    double width = 0;
    double height = 0;
    std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
};

// The content stream that draws each word invisibly (render mode 3) over its box, in the font
// resource Hlv: the recogniser's image fractions are laid over the placement's view and mapped
// into default user space. Words the recogniser put on one line share its baseline (along the
// page's skew) and a font size, one size for each paragraph, and are separated by spaces, so
// that text extractors read lines, paragraphs and words broken at a line end as a reader does.
// Characters are shown by their codes, given by `codes`. No blocks: the empty string.
std::string build_ocr_text_layer(std::span<const OcrBlock> blocks,
                                 const OcrPagePlacement& placement, OcrFontCodes& codes);

// Exactly rounded fixed notation, ties to even, "-" on every negative value (zero too).
std::string format_fixed_decimals(double value, int decimals);

}  // namespace velloma
