#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace velloma {

struct PageSize {
    double width = 0;
    double height = 0;
};

inline constexpr PageSize letter_page_size{612, 792};

// Whether one of the page's content streams already shows text; false for an id that is
// missing or not a page dictionary.
bool page_has_text(QPDF& pdf, QPDFObjGen page_id);

// The page's MediaBox size in points (upper corner minus lower corner). The box is read as
// stored: reals at single precision, references and other values as 0. A page without a box
// of its own takes the nearest one in the page tree above it; none at all: Letter. A box
// that is not an array of four numbers or more also answers Letter.
PageSize page_media_box_size(QPDFObjectHandle page);

// Every code declared half an em wide, the glyph width the layer's Tz assumes: with
// Helvetica's own widths a word overruns its box and text extraction and selection run it
// together with the next word.
QPDFObjectHandle ocr_font_widths();

// Adds the layer's font (Type1 Helvetica, codes 0 to 255 of the given widths) as a new object
// and answers its id. Pages of one pass may share one widths array.
QPDFObjGen add_ocr_font(QPDF& pdf, QPDFObjectHandle widths = ocr_font_widths());

// Registers the font as Hlv in the page's own resources. Resources or a Font dictionary that
// the page reaches through a reference or inherits are copied first, so other pages sharing
// them are not changed.
void add_ocr_font_resource(QPDF& pdf, QPDFObjectHandle page, QPDFObjGen font);

}  // namespace velloma
