#pragma once

#include <cstdint>
#include <string>

namespace velloma {

// One recognised word; the box is a fraction of the page image with the origin at the
// bottom left, like PDF user space.
struct OcrBlock {
    std::string text;
    double confidence = 0;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    // Where the recogniser groups words: the words of one text line carry the same line
    // number, the lines of one paragraph the same paragraph number, counted over the page.
    // 0: not told, the word stands alone.
    std::uint32_t line = 0;
    std::uint32_t paragraph = 0;

    bool operator==(const OcrBlock&) const = default;
};

}  // namespace velloma
