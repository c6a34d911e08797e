/*
 * Adds OCR text layers to pages of one QPDF document. Each attach builds a page's layer from
 * recognised words, creating the shared font on the first layer, and adds the font resource. It
 * then wraps the page's earlier content between two shared q/Q streams made once. finish writes
 * the font's code maps and must run before saving.
 */
#include "pdf/ocr/ocr_page_layer.h"

#include <vector>

#include "ocr/ocr_page_helpers.h"
#include "ocr/ocr_text_layer.h"

namespace velloma {

// The stream is created on first use and cached in slot, so every page refers to the same q or Q
// stream object.
QPDFObjectHandle OcrLayerAttacher::wrapper(std::optional<QPDFObjectHandle>& slot,
                                           const char* data) {
    if (!slot)
        slot = new_flate_stream(pdf_, data);
    return *slot;
}

bool OcrLayerAttacher::attach(QPDFObjGen page_id, std::span<const OcrBlock> words) {
    QPDFObjectHandle page = pdf_.getObject(page_id);
    const OcrPagePlacement placement = ocr_page_placement(page);
    // A zero, negative or NaN placement size gives no layer.
    if (!(placement.width > 0) || !(placement.height > 0))
        return false;
    const std::string layer = build_ocr_text_layer(words, placement, codes_);
    if (layer.empty() || !page.isDictionary())
        return false;
    // The font is created only once a layer exists, so a document with no layers gets no font
    // object.
    if (!font_)
        font_.emplace(pdf_);
    QPDFObjectHandle stream = new_flate_stream(pdf_, layer);
    add_ocr_font_resource(pdf_, page, font_->id());

    // The earlier streams, as a reference (to a stream or anything but an array), the
    // elements of a referenced or direct array, or none.
    std::vector<QPDFObjectHandle> earlier;
    bool has_earlier = page.hasKey("/Contents");
    QPDFObjectHandle contents = page.getKey("/Contents");
    // A single referenced stream becomes one item, and an array (direct or referenced) contributes
    // its elements. A missing or direct non-array /Contents is replaced by the layer alone.
    if (contents.isIndirect() && !contents.isArray()) {
        earlier.push_back(contents);
    } else if (contents.isArray()) {
        earlier = contents.getArrayAsVector();
    } else {
        has_earlier = false;
    }

    std::vector<QPDFObjectHandle> items;
    if (has_earlier) {
        // The layer comes after the closing Q, so it draws in the graphics state restored from
        // before the earlier content.
        items.push_back(wrapper(save_state_, "q\n"));
        items.insert(items.end(), earlier.begin(), earlier.end());
        items.push_back(wrapper(restore_state_, "\nQ\n"));
    }
    items.push_back(stream);
    page.replaceKey("/Contents", has_earlier ? QPDFObjectHandle::newArray(items) : stream);
    return true;
}

void OcrLayerAttacher::finish() {
    // If no page got a layer, there is no font and nothing is written.
    if (font_)
        font_->finish(codes_);
}

}  // namespace velloma
