#include "ocr/ocr_page_helpers.h"

#include <charconv>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ocr/ocr_text_layer.h"
#include "pdf/probe/probe.h"

namespace velloma {

namespace {

// A real as the file holds it, rounded once to single precision.
double stored_real(QPDFObjectHandle value) {
    std::string text = value.getRealValue();
    if (!text.empty() && text.front() == '+')
        text.erase(0, 1);
    float f = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), f);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
        f = static_cast<float>(value.getNumericValue());
    }
    return static_cast<double>(f);
}

double stored_number(QPDFObjectHandle value) {
    if (value.isIndirect())
        return 0;
    if (value.isInteger())
        return static_cast<double>(value.getIntValue());
    if (value.isReal())
        return stored_real(value);
    return 0;
}

// The page-tree node above this one, when its Parent entry leads to a dictionary.
std::optional<QPDFObjectHandle> parent_of(QPDFObjectHandle node) {
    QPDFObjectHandle parent = node.getKey("/Parent");
    if (!parent.isDictionary())
        return std::nullopt;
    return parent;
}

// The nearest node (the page first, then its ancestors) that has the key; the walk stops at a
// node it has already seen.
std::optional<QPDFObjectHandle> nearest_with_key(QPDFObjectHandle node, const std::string& key) {
    std::set<QPDFObjGen> seen;
    for (;;) {
        if (node.hasKey(key))
            return node;
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            return std::nullopt;
        auto parent = parent_of(node);
        if (!parent)
            return std::nullopt;
        node = *parent;
    }
}

// A dictionary the caller may change without touching anything shared: a direct dictionary
// is copied as well, since it may sit inside a copied resource dictionary.
QPDFObjectHandle private_dictionary(QPDFObjectHandle value) {
    if (!value.isDictionary())
        return QPDFObjectHandle::newDictionary();
    return value.shallowCopy();
}

}  // namespace

bool page_has_text(QPDF& pdf, QPDFObjGen page_id) {
    QPDFObjectHandle page = pdf.getObject(page_id);
    if (!page.isDictionary())
        return false;
    return page_has_text(page);
}

PageSize page_media_box_size(QPDFObjectHandle page) {
    if (!page.isDictionary())
        return {0, 0};
    auto holder = nearest_with_key(page, "/MediaBox");
    if (!holder)
        return letter_page_size;
    QPDFObjectHandle box = holder->getKey("/MediaBox");
    if (box.isIndirect() || !box.isArray() || box.getArrayNItems() < 4)
        return letter_page_size;
    double v[4];
    for (int i = 0; i < 4; ++i)
        v[i] = stored_number(box.getArrayItem(i));
    return {v[2] - v[0], v[3] - v[1]};
}

QPDFObjectHandle ocr_font_widths() {
    return QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>(
        256, QPDFObjectHandle::newInteger(ocr_glyph_width_thousandths)));
}

QPDFObjGen add_ocr_font(QPDF& pdf, QPDFObjectHandle widths) {
    QPDFObjectHandle font = QPDFObjectHandle::newDictionary();
    font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
    font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/Helvetica"));
    font.replaceKey("/FirstChar", QPDFObjectHandle::newInteger(0));
    font.replaceKey("/LastChar", QPDFObjectHandle::newInteger(255));
    font.replaceKey("/Widths", widths);
    return pdf.makeIndirectObject(font).getObjGen();
}

void add_ocr_font_resource(QPDF& pdf, QPDFObjectHandle page, QPDFObjGen font) {
    QPDFObjectHandle resources;
    if (page.hasKey("/Resources")) {
        QPDFObjectHandle own = page.getKey("/Resources");
        resources = own.isIndirect()     ? private_dictionary(own)
                    : own.isDictionary() ? own
                                         : QPDFObjectHandle::newDictionary();
    } else {
        auto holder = nearest_with_key(page, "/Resources");
        resources = holder ? private_dictionary(holder->getKey("/Resources"))
                           : QPDFObjectHandle::newDictionary();
    }
    page.replaceKey("/Resources", resources);

    QPDFObjectHandle fonts = private_dictionary(resources.getKey("/Font"));
    resources.replaceKey("/Font", fonts);
    fonts.replaceKey(std::string("/") + ocr_font_resource_name, pdf.getObject(font));
}

}  // namespace velloma
