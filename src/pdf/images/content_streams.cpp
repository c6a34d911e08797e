#include "pdf/images/content_streams.h"

#include <vector>

namespace velloma {
namespace {

// The streams in value, and in its arrays and dictionaries `levels` deep.
void add_streams(QPDFObjectHandle value, int levels, std::set<QPDFObjGen>& ids) {
    if (value.isStream()) {
        ids.insert(value.getObjGen());
    } else if (levels > 0 && value.isArray()) {
        const int items = value.getArrayNItems();
        for (int i = 0; i < items; ++i)
            add_streams(value.getArrayItem(i), levels - 1, ids);
    } else if (levels > 0 && value.isDictionary()) {
        for (auto& [key, item] : value.ditems())
            add_streams(item, levels - 1, ids);
    }
}

// Keys whose value is a stream (or, `levels` deep, holds streams) of a role of its own:
// drawn as content (the Contents of pages, annotation appearances, Type 3 glyphs), or data
// that are no samples at all (font programs and their maps, functions, profiles, metadata,
// embedded files, shadings, halftones, scripts). Re-encoded as an image, what they hold is
// gone.
struct RoleKey {
    const char* key;
    int levels;
};
constexpr RoleKey role_keys[] = {
    {"/Contents", 1},
    {"/AP", 2},
    {"/CharProcs", 1},
    {"/FontFile", 0},
    {"/FontFile2", 0},
    {"/FontFile3", 0},
    {"/ToUnicode", 0},
    {"/Encoding", 0},
    {"/UseCMap", 0},
    {"/CIDToGIDMap", 0},
    {"/CIDSet", 0},
    {"/Function", 1},
    {"/Functions", 1},
    {"/TR", 1},
    {"/TR2", 1},
    {"/BG", 0},
    {"/BG2", 0},
    {"/UCR", 0},
    {"/UCR2", 0},
    {"/TransferFunction", 1},
    {"/SpotFunction", 1},
    {"/HT", 1},
    {"/DestOutputProfile", 0},
    {"/Metadata", 0},
    {"/EF", 1},
    {"/Shading", 1},
    {"/JS", 0},
    {"/XFA", 1},
};

void add_role_streams_of(QPDFObjectHandle dictionary, std::set<QPDFObjGen>& ids) {
    for (const RoleKey& role : role_keys)
        add_streams(dictionary.getKey(role.key), role.levels, ids);
    // An image's /SMask is an image; a graphics state's is a dictionary naming its group.
    if (QPDFObjectHandle mask = dictionary.getKey("/SMask"); mask.isDictionary())
        add_streams(mask.getKey("/G"), 0, ids);
}

// Colour spaces name their profile, tint transform or palette by position.
void add_colour_space_streams(QPDFObjectHandle array, std::set<QPDFObjGen>& ids) {
    const int items = array.getArrayNItems();
    if (items < 2)
        return;
    QPDFObjectHandle family = array.getArrayItem(0);
    if (family.isNameAndEquals("/ICCBased"))
        add_streams(array.getArrayItem(1), 0, ids);
    else if ((family.isNameAndEquals("/Separation") || family.isNameAndEquals("/DeviceN") ||
              family.isNameAndEquals("/Indexed")) &&
             items > 3)
        add_streams(array.getArrayItem(3), 0, ids);
}

}  // namespace

// Looks at the object's own dictionary and at every dictionary and array written inside it,
// however deep (an annotation inline in /Annots, a font inline in /Resources); references are
// not followed, their targets being objects of their own. Nothing is copied but the handles.
void add_non_image_streams(QPDFObjectHandle object, std::set<QPDFObjGen>& ids) {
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
            add_role_streams_of(value, ids);
            for (auto& [key, item] : value.ditems())
                hold(item);
        } else {
            add_colour_space_streams(value, ids);
            const int items = value.getArrayNItems();
            for (int i = 0; i < items; ++i)
                hold(value.getArrayItem(i));
        }
    }
}

}  // namespace velloma
