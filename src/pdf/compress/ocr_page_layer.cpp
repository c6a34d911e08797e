/*
 * Attaches OCR text layers to pages. On its first call, an attacher creates the shared widths
 * object, and each call adds a font and a new stream that holds the layer. Any earlier page
 * content is wrapped between q and Q streams, so its graphics state changes do not reach the
 * layer, which always runs last. The q and Q streams are created once per attacher and shared by
 * every page it touches.
 */
#include "pdf/compress/ocr_page_layer.h"

#include <vector>

#include "ocr/ocr_page_helpers.h"

namespace velloma {

// Creates the stream on first use and returns the cached handle after that.
QPDFObjectHandle OcrLayerAttacher::wrapper(std::optional<QPDFObjectHandle>& slot,
                                           const char* data) {
    if (!slot)
        slot = pdf_.makeIndirectObject(QPDFObjectHandle::newStream(&pdf_, data));
    return *slot;
}

void OcrLayerAttacher::attach(QPDFObjGen page_id, const std::string& layer) {
    if (!widths_)
        widths_ = pdf_.makeIndirectObject(ocr_font_widths());
    const QPDFObjGen font = add_ocr_font(pdf_, *widths_);
    QPDFObjectHandle stream = pdf_.makeIndirectObject(QPDFObjectHandle::newStream(&pdf_, layer));
    QPDFObjectHandle page = pdf_.getObject(page_id);
    if (!page.isDictionary())
        return;
    add_ocr_font_resource(pdf_, page, font);

    // The earlier streams, as a reference (to a stream or anything but an array), the
    // elements of a referenced or direct array, or none.
    std::vector<QPDFObjectHandle> earlier;
    bool has_earlier = page.hasKey("/Contents");
    QPDFObjectHandle contents = page.getKey("/Contents");
    // A direct non-array value, such as a direct stream or null, counts as no earlier content and
    // is replaced by the layer.
    if (contents.isIndirect() && !contents.isArray()) {
        earlier.push_back(contents);
    } else if (contents.isArray()) {
        earlier = contents.getArrayAsVector();
    } else {
        has_earlier = false;
    }

    std::vector<QPDFObjectHandle> items;
    if (has_earlier) {
        items.push_back(wrapper(save_state_, "q\n"));
        items.insert(items.end(), earlier.begin(), earlier.end());
        items.push_back(wrapper(restore_state_, "\nQ\n"));
    }
    items.push_back(stream);
    // With no earlier content the layer stream stands alone; a page with one referenced stream
    // becomes [q, old, Q, layer].
    page.replaceKey("/Contents", has_earlier ? QPDFObjectHandle::newArray(items) : stream);
}

}  // namespace velloma
