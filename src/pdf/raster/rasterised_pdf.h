#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "common/result.h"

namespace velloma {

// A PDF number for a 32-bit float: the shortest text that reads back as the same float,
// without exponent, and without a fraction when the value is integral.
std::string pdf_number_text(float value);

// The content stream of a rasterised page: its image scaled to fill the page.
std::string rasterised_page_content(float width_points, float height_points);

// One rendered page: its JPEG and where it goes.
struct RasterisedPage {
    std::vector<std::uint8_t> jpeg;
    std::uint32_t width_pixels = 0, height_pixels = 0;
    bool gray = false;
    float width_points = 0, height_points = 0;
};

class SpilledImages;

// The document built from nothing by the ultra preset: each page shows one image and
// nothing else. The images' JPEG data wait in a private temporary file until the document
// is written, so memory does not grow with the page count; where no such file can be had,
// they stay in memory.
class RasterisedPdf {
  public:
    RasterisedPdf();
    ~RasterisedPdf();
    RasterisedPdf(const RasterisedPdf&) = delete;
    RasterisedPdf& operator=(const RasterisedPdf&) = delete;
    void add_page(const RasterisedPage& page);
    std::uint32_t page_count() const { return page_count_; }
    // Completes the pages tree; the document is then ready for the final pass. The error is
    // QPDF's description.
    Status complete();
    QPDF& document() { return pdf_; }

  private:
    QPDF pdf_;
    std::shared_ptr<SpilledImages> spilled_;
    QPDFObjectHandle pages_;
    QPDFObjectHandle kids_;
    std::uint32_t page_count_ = 0;
};

}  // namespace velloma
