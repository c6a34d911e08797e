#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <optional>
#include <span>

#include "ocr/ocr_block.h"
#include "ocr/ocr_font.h"
#include "ocr/ocr_page_helpers.h"

namespace velloma {

// Attaches invisible text layers to the pages of one document. All layers share one font and
// its codes. The earlier content of a page is wrapped in q ... Q (two small streams shared by
// all pages), so a transformation it leaves in force cannot move the layer away from the words.
// Every stream added is Flate-compressed.
class OcrLayerAttacher {
  public:
    explicit OcrLayerAttacher(QPDF& pdf) : pdf_(pdf) {}

    // Lays the words over the page's rendered image; when that gives a layer and the page
    // object is a dictionary, registers the font as Hlv and appends the layer to its Contents.
    // Answers whether the page got a layer.
    bool attach(QPDFObjGen page_id, std::span<const OcrBlock> words);

    // Writes the font's maps of every code the layers use; call before the document is saved.
    void finish();

  private:
    QPDFObjectHandle wrapper(std::optional<QPDFObjectHandle>& slot, const char* data);

    QPDF& pdf_;
    OcrFontCodes codes_;
    std::optional<OcrFont> font_;
    std::optional<QPDFObjectHandle> save_state_;
    std::optional<QPDFObjectHandle> restore_state_;
};

}  // namespace velloma
