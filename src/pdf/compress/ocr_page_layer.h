#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
#include <string>

namespace velloma {

// Attaches invisible text layers to the pages of one document. The earlier content of a page
// is wrapped in q ... Q (two small streams shared by all pages), so a transformation it
// leaves in force cannot move the layer away from the words.
class OcrLayerAttacher {
  public:
    explicit OcrLayerAttacher(QPDF& pdf) : pdf_(pdf) {}

    // Adds the font and the layer stream; when the page object is a dictionary, registers
    // the font as Hlv and appends the layer to its Contents.
    void attach(QPDFObjGen page_id, const std::string& layer);

  private:
    QPDFObjectHandle wrapper(std::optional<QPDFObjectHandle>& slot, const char* data);

    QPDF& pdf_;
    std::optional<QPDFObjectHandle> widths_;
    std::optional<QPDFObjectHandle> save_state_;
    std::optional<QPDFObjectHandle> restore_state_;
};

}  // namespace velloma
