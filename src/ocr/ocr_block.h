#pragma once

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

    bool operator==(const OcrBlock&) const = default;
};

}  // namespace velloma
