#include "pdf/images/content_streams.h"

#include <vector>

namespace velloma {
namespace {

// The streams in value, and in its arrays and dictionaries `levels` deep.
void add_streams(QPDFObjectHandle value, int levels, std::set<QPDFObjGen>& ids) {
    if (value.isStream()) {
        ids.insert(value.getObjGen());
    } else if (levels > 0 && value.isArray()) {
        for (QPDFObjectHandle item : value.aitems())
            add_streams(item, levels - 1, ids);
    } else if (levels > 0 && value.isDictionary()) {
        for (auto& [key, item] : value.ditems())
            add_streams(item, levels - 1, ids);
    }
}

// Streams a reader draws as content whatever their dictionary says (the Contents of pages,
// annotation appearances, Type 3 glyphs, soft-mask groups, tiling patterns): re-encoded as
// an image, what they draw is gone.
void add_content_streams_of(QPDFObjectHandle dictionary, std::set<QPDFObjGen>& ids) {
    add_streams(dictionary.getKey("/Contents"), 1, ids);
    add_streams(dictionary.getKey("/AP"), 2, ids);
    add_streams(dictionary.getKey("/CharProcs"), 1, ids);
    // An image's /SMask is an image; a graphics state's is a dictionary naming its group.
    if (QPDFObjectHandle mask = dictionary.getKey("/SMask"); mask.isDictionary())
        add_streams(mask.getKey("/G"), 0, ids);
}

}  // namespace

// Looks at the object's own dictionary and at every dictionary written inside it, however
// deep (an annotation inline in /Annots, a font inline in /Resources); references are not
// followed, their targets being objects of their own.
void add_content_streams(QPDFObjectHandle object, std::set<QPDFObjGen>& ids) {
    if (object.isStream() && object.getDict().hasKey("/PatternType"))
        ids.insert(object.getObjGen());
    std::vector<QPDFObjectHandle> pending{object.isStream() ? object.getDict() : object};
    auto hold = [&](QPDFObjectHandle item) {
        if (!item.isIndirect() && (item.isDictionary() || item.isArray()))
            pending.push_back(std::move(item));
    };
    while (!pending.empty()) {
        QPDFObjectHandle value = std::move(pending.back());
        pending.pop_back();
        if (value.isDictionary()) {
            add_content_streams_of(value, ids);
            for (const auto& [key, item] : value.getDictAsMap())
                hold(item);
        } else {
            for (const QPDFObjectHandle& item : value.getArrayAsVector())
                hold(item);
        }
    }
}

}  // namespace velloma
