/*
 * Writes a parsed JSON value back out by recursing through arrays and objects and mapping each
 * kind to one writer call.
 */
#include "desktop/json_text.h"

namespace velloma::desktop {

void write_value(json::Writer& out, const json::Value& value) {
    switch (value.kind) {
        case json::Kind::Null:
            out.null();
            break;
        case json::Kind::Bool:
            out.boolean(value.boolean);
            break;
        // Integers are written from their own kind's field, not converted to doubles.
        case json::Kind::Unsigned:
            out.unsigned_number(value.unsigned_value);
            break;
        case json::Kind::Negative:
            out.signed_number(value.negative_value);
            break;
        case json::Kind::Float:
            out.double_number(value.float_value);
            break;
        case json::Kind::String:
            out.string(value.text);
            break;
        case json::Kind::Array:
            out.begin_array();
            // The recursion depth follows the value's nesting depth.
            for (const json::Value& item : value.items)
                write_value(out, item);
            out.end_array();
            break;
        case json::Kind::Object:
            out.begin_object();
            // Members are written in their stored order, and duplicates are written too.
            for (const json::Member& member : value.members) {
                out.key(member.key);
                write_value(out, member.value);
            }
            out.end_object();
            break;
    }
}

// Uses a fresh writer on each call, so the result holds only this value.
std::string to_json_text(const json::Value& value) {
    json::Writer out;
    write_value(out, value);
    return std::move(out).text();
}

}  // namespace velloma::desktop
