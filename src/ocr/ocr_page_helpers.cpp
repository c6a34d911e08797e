#include "ocr/ocr_page_helpers.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ocr/ocr_text_layer.h"
#include "pdf/content/page_text.h"

namespace velloma {

namespace {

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

struct Box {
    double x0, y0, x1, y1;
};

constexpr Box letter_box{0, 0, 612, 792};

// A box entry of the page or its nearest ancestor that has one, its corners put in order;
// nothing when it is not an array of four numbers.
std::optional<Box> page_box(QPDFObjectHandle page, const std::string& key) {
    auto holder = nearest_with_key(page, key);
    if (!holder)
        return std::nullopt;
    QPDFObjectHandle box = holder->getKey(key);
    if (!box.isArray() || box.getArrayNItems() < 4)
        return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        QPDFObjectHandle item = box.getArrayItem(i);
        if (!item.isNumber())
            return std::nullopt;
        v[i] = item.getNumericValue();
        if (!std::isfinite(v[i]))
            return std::nullopt;
    }
    return Box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]),
               std::max(v[1], v[3])};
}

// /Rotate (inherited) as clockwise quarter turns 0 to 3, the way the renderer reads it.
int quarter_turns(QPDFObjectHandle page) {
    auto holder = nearest_with_key(page, "/Rotate");
    if (!holder)
        return 0;
    QPDFObjectHandle rotate = holder->getKey("/Rotate");
    if (!rotate.isNumber())
        return 0;
    const double degrees = rotate.getNumericValue();
    if (!std::isfinite(degrees) || std::abs(degrees) > 1e9)
        return 0;
    const int turns = static_cast<int>(static_cast<long long>(degrees) / 90 % 4);
    return turns < 0 ? turns + 4 : turns;
}

}  // namespace

bool page_has_text(QPDF& pdf, QPDFObjGen page_id) {
    QPDFObjectHandle page = pdf.getObject(page_id);
    if (!page.isDictionary())
        return false;
    return page_has_text(page);
}

OcrPagePlacement ocr_page_placement(QPDFObjectHandle page) {
    if (!page.isDictionary())
        return {};
    Box media = page_box(page, "/MediaBox").value_or(letter_box);
    if (media.x1 <= media.x0 || media.y1 <= media.y0)
        media = letter_box;
    Box box = media;
    if (auto crop = page_box(page, "/CropBox")) {
        const Box within{std::max(crop->x0, media.x0), std::max(crop->y0, media.y0),
                         std::min(crop->x1, media.x1), std::min(crop->y1, media.y1)};
        if (within.x1 > within.x0 && within.y1 > within.y0)
            box = within;
    }
    const double w = box.x1 - box.x0, h = box.y1 - box.y0;
    // The view's origin (its bottom left) and axes in user space, for each quarter turn.
    switch (quarter_turns(page)) {
        case 1:
            return {h, w, {0, 1, -1, 0, box.x1, box.y0}};
        case 2:
            return {w, h, {-1, 0, 0, -1, box.x1, box.y1}};
        case 3:
            return {h, w, {0, -1, 1, 0, box.x0, box.y1}};
        default:
            return {w, h, {1, 0, 0, 1, box.x0, box.y0}};
    }
}

void set_flate_data(QPDFObjectHandle stream, const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string packed(size, '\0');
    // Data too small to gain more than the filter entry costs are kept as they are.
    constexpr std::size_t filter_entry_bytes = 20;
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                  Z_BEST_COMPRESSION) != Z_OK ||
        size + filter_entry_bytes >= data.size()) {
        stream.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        return;
    }
    packed.resize(size);
    stream.replaceStreamData(packed, QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::newNull());
}

QPDFObjectHandle new_flate_stream(QPDF& pdf, const std::string& data) {
    QPDFObjectHandle stream = pdf.makeIndirectObject(QPDFObjectHandle::newStream(&pdf));
    set_flate_data(stream, data);
    return stream;
}

OcrFont::OcrFont(QPDF& pdf) {
    const std::string truetype = ocr_blank_truetype();
    QPDFObjectHandle file = new_flate_stream(pdf, truetype);
    file.getDict().replaceKey(
        "/Length1", QPDFObjectHandle::newInteger(static_cast<long long>(truetype.size())));
    QPDFObjectHandle descriptor = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /FontDescriptor /FontName /BlankText /Flags 4 /FontBBox [0 -200 500 1000] "
        "/ItalicAngle 0 /Ascent 1000 /Descent -200 /CapHeight 1000 /StemV 80 >>"));
    descriptor.replaceKey("/FontFile2", file);
    glyph_map_ = new_flate_stream(pdf, ocr_cid_to_gid_map(0));
    to_unicode_ = new_flate_stream(pdf, ocr_to_unicode_cmap({}));
    QPDFObjectHandle cid_font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /BlankText /CIDSystemInfo << /Registry "
        "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW " +
        std::to_string(ocr_glyph_width_thousandths) + " >>"));
    cid_font.replaceKey("/FontDescriptor", descriptor);
    cid_font.replaceKey("/CIDToGIDMap", glyph_map_);
    font_ = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type0 /BaseFont /BlankText /Encoding /Identity-H >>"));
    font_.replaceKey("/DescendantFonts", QPDFObjectHandle::newArray({cid_font}));
    font_.replaceKey("/ToUnicode", to_unicode_);
}

void OcrFont::finish(const OcrFontCodes& codes) {
    set_flate_data(to_unicode_, ocr_to_unicode_cmap(codes.characters()));
    set_flate_data(glyph_map_, ocr_cid_to_gid_map(codes.characters().size()));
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
