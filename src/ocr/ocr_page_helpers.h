#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>

#include "ocr/ocr_font.h"
#include "ocr/ocr_text_layer.h"

namespace velloma {

// Whether one of the page's content streams already shows text; false for an id that is
// missing or not a page dictionary.
bool page_has_text(QPDF& pdf, QPDFObjGen page_id);

// Where the page's rendered image lies on the page, as the renderer draws it: the visible box
// (CropBox within MediaBox, each inherited through the page tree; a missing or unusable
// MediaBox is Letter, a missing CropBox or one outside the MediaBox is the MediaBox), turned
// clockwise by /Rotate in quarter turns. A box of no area answers a width or height of 0.
OcrPagePlacement ocr_page_placement(QPDFObjectHandle page);

// The layer's font: a Type0 font with Identity-H codes over an embedded blank TrueType font,
// every glyph half an em wide, with a ToUnicode map. One serves all pages of a document: add
// it once, register it on each page that gets a layer, and finish it once every page's codes
// are given.
class OcrFont {
  public:
    explicit OcrFont(QPDF& pdf);
    QPDFObjGen id() const { return font_.getObjGen(); }
    // Writes the ToUnicode map and the glyph map of the codes given so far.
    void finish(const OcrFontCodes& codes);

  private:
    QPDFObjectHandle font_;
    QPDFObjectHandle to_unicode_;
    QPDFObjectHandle glyph_map_;
};

// Flate-compressed data as a new stream object of the document.
QPDFObjectHandle new_flate_stream(QPDF& pdf, const std::string& data);
// Replaces the stream's data with the data Flate-compressed.
void set_flate_data(QPDFObjectHandle stream, const std::string& data);

// Registers the font as Hlv in the page's own resources. Resources or a Font dictionary that
// the page reaches through a reference or inherits are copied first, so other pages sharing
// them are not changed.
void add_ocr_font_resource(QPDF& pdf, QPDFObjectHandle page, QPDFObjGen font);

}  // namespace velloma
