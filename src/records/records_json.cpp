/*
 * Reads compression settings from a parsed JSON value and writes result, probe and progress
 * records as JSON text. Settings come either as an object keyed by field name or as an array in
 * declared field order. Both routes hand each value to read_field by its index into settings_keys,
 * so that table, read_field's cases and CompressSettings' member order must stay aligned. A preset
 * is taken as a bare name or as a single-key object whose value is null, and is mapped to and from
 * Preset by its position in preset_names. Failures carry the general JSON reader's refusal
 * messages.
 */
#include "records/records_json.h"

#include <array>
#include <limits>
#include <optional>

#include "common/json_writer.h"

namespace velloma {

namespace {

using json::Kind;
using json::Value;

// Indexed by Preset's value, so the order must follow the enum: "quality" sits at index 3 because
// Preset::quality is 3, in both directions.
constexpr std::array<std::string_view, 5> preset_names = {"none", "maximum", "balanced", "quality",
                                                          "ultra"};
constexpr std::string_view preset_expected =
    "one of `none`, `maximum`, `balanced`, `quality`, `ultra`";
constexpr std::string_view settings_expected = "struct CompressSettings";
// The count must match the size of settings_keys.
constexpr std::string_view settings_length_expected = "struct CompressSettings with 7 elements";

Result<std::string> read_text(const Value& v) {
    if (v.kind != Kind::String)
        return fail(json::invalid_type(v, "a string"));
    return v.text;
}

Result<bool> read_flag(const Value& v) {
    if (v.kind != Kind::Bool)
        return fail(json::invalid_type(v, "a boolean"));
    return v.boolean;
}

Result<std::uint32_t> read_u32(const Value& v) {
    if (v.kind == Kind::Unsigned) {
        // Values above 4294967295 are refused as a bad value, like negatives; any other kind, such
        // as a float or string, is refused as a bad type.
        if (v.unsigned_value > std::numeric_limits<std::uint32_t>::max())
            return fail(json::invalid_value(v, "u32"));
        return static_cast<std::uint32_t>(v.unsigned_value);
    }
    if (v.kind == Kind::Negative)
        return fail(json::invalid_value(v, "u32"));
    return fail(json::invalid_type(v, "u32"));
}

// Reads field `index` (declared order) of the settings into `out`.
Status read_field(std::size_t index, const Value& v, CompressSettings& out) {
    switch (index) {
        case 0: {
            auto s = read_path(v);
            if (!s)
                return fail(s.error());
            out.inputPath = std::move(*s);
            return {};
        }
        case 1: {
            auto s = read_path(v);
            if (!s)
                return fail(s.error());
            out.outputPath = std::move(*s);
            return {};
        }
        case 2: {
            auto p = read_preset(v);
            if (!p)
                return fail(p.error());
            out.preset = *p;
            return {};
        }
        case 3: {
            auto b = read_flag(v);
            if (!b)
                return fail(b.error());
            out.ocr = *b;
            return {};
        }
        case 4: {
            auto d = read_u32(v);
            if (!d)
                return fail(d.error());
            out.dpi = *d;
            return {};
        }
        case 5: {
            auto b = read_flag(v);
            if (!b)
                return fail(b.error());
            out.forceGrayscale = *b;
            return {};
        }
        // Index 6, autoGrayscale; both callers pass only indices below the size of settings_keys.
        default: {
            auto b = read_flag(v);
            if (!b)
                return fail(b.error());
            out.autoGrayscale = *b;
            return {};
        }
    }
}

constexpr std::array<std::string_view, 7> settings_keys = {
    "inputPath", "outputPath", "preset", "ocr", "dpi", "forceGrayscale", "autoGrayscale"};
// The first four keys (inputPath, outputPath, preset, ocr) must be present; the others keep
// CompressSettings' defaults when absent.
constexpr std::size_t required_fields = 4;

}  // namespace

Result<std::string> read_path(const Value& v) {
    auto text = read_text(v);
    // A non-string passes its type error through unchanged; only a string holding a NUL is refused
    // as a bad value.
    if (text && text->find('\0') != std::string::npos)
        return fail(json::invalid_value(v, path_expected));
    return text;
}

std::string_view preset_name(Preset preset) {
    // The preset must be one of the five declared values, since the table is indexed without a
    // check.
    return preset_names[static_cast<std::size_t>(preset)];
}

Result<Preset> preset_variant_dispatch(std::string_view name) {
    for (std::size_t i = 0; i < preset_names.size(); ++i) {
        if (preset_names[i] == name)
            return static_cast<Preset>(i);
    }
    return fail(json::unknown_variant(name, preset_expected));
}

Result<Preset> read_preset(const Value& value) {
    if (value.kind == Kind::String)
        return preset_variant_dispatch(value.text);
    if (value.kind == Kind::Object) {
        // The variant form {"ultra": null}: an empty object or one with two members is refused.
        if (value.members.size() != 1)
            return fail(json::invalid_value(value, "map with a single key"));
        const json::Member& only = value.members.front();
        auto preset = preset_variant_dispatch(only.key);
        if (!preset)
            return preset;
        if (only.value.kind != Kind::Null)
            return fail(json::invalid_type(only.value, "unit"));
        return preset;
    }
    return fail(json::invalid_type(value, "string or map"));
}

Result<CompressSettings> read_compress_settings(const Value& object) {
    CompressSettings out;
    std::array<bool, settings_keys.size()> seen{};
    for (const json::Member& m : object.members) {
        std::optional<std::size_t> index;
        // No early exit is needed: the keys are distinct, so at most one matches.
        for (std::size_t i = 0; i < settings_keys.size(); ++i) {
            if (settings_keys[i] == m.key)
                index = i;
        }
        // Unknown keys are skipped silently.
        if (!index)
            continue;
        // A repeated known key is refused even when its first value was valid.
        if (seen[*index])
            return fail(json::duplicate_field(settings_keys[*index]));
        seen[*index] = true;
        // Fields are read in the order they appear, so the first bad value found is the one
        // reported.
        if (auto st = read_field(*index, m.value, out); !st)
            return fail(st.error());
    }
    // Checked only after every member was read, so a bad value is reported before a missing field.
    for (std::size_t i = 0; i < required_fields; ++i) {
        if (!seen[i])
            return fail(json::missing_field(settings_keys[i]));
    }
    return out;
}

Result<CompressSettings> read_compress_settings_seq(const Value& array) {
    CompressSettings out;
    const std::size_t n = array.items.size();
    for (std::size_t i = 0; i < settings_keys.size(); ++i) {
        // With 5 items, inputPath to dpi are filled and the grayscale flags keep their defaults;
        // with 3 items the required ocr is missing and the length is refused.
        if (i >= n) {
            if (i < required_fields)
                return fail(json::invalid_length(n, settings_length_expected));
            break;
        }
        if (auto st = read_field(i, array.items[i], out); !st)
            return fail(st.error());
    }
    // An array of 8 items fails here only after all seven fields were read, so a bad item among
    // them is reported first.
    if (n > settings_keys.size())
        return fail(json::invalid_length(n, "fewer elements in array"));
    return out;
}

Result<CompressSettings> read_settings_value(const Value& value) {
    if (value.kind == Kind::Object)
        return read_compress_settings(value);
    if (value.kind == Kind::Array)
        return read_compress_settings_seq(value);
    return fail(json::invalid_type(value, settings_expected));
}

std::string write_compress_result(CompressResult r) {
    json::Writer w;
    w.begin_object()
        .key("outputPath")
        .string(r.outputPath)
        .key("outputSize")
        .unsigned_number(r.outputSize)
        .key("inputSize")
        .unsigned_number(r.inputSize)
        .key("duration")
        .double_number(r.duration)
        .key("imagesProcessed")
        .unsigned_number(r.imagesProcessed)
        .key("imagesConvertedToGrayscale")
        .unsigned_number(r.imagesConvertedToGrayscale);
    // OCR fields are written only when set, so a result without OCR has six keys.
    if (r.ocrError)
        w.key("ocrError").string(*r.ocrError);
    if (r.ocrReason)
        w.key("ocrReason").string(*r.ocrReason);
    if (r.ocrLayeredPages)
        w.key("ocrLayeredPages").unsigned_number(*r.ocrLayeredPages);
    if (r.ocrPages)
        w.key("ocrPages").unsigned_number(*r.ocrPages);
    w.end_object();
    return std::move(w).text();
}

std::string write_probe_result(ProbeResult r) {
    json::Writer w;
    w.begin_object()
        .key("pageCount")
        .unsigned_number(r.pageCount)
        .key("imageCount")
        .unsigned_number(r.imageCount)
        .key("fileSize")
        .unsigned_number(r.fileSize)
        .key("textPageCount")
        .unsigned_number(r.textPageCount)
        .key("isEncrypted")
        .boolean(r.isEncrypted)
        .key("filePath")
        .string(r.filePath)
        .key("fileName")
        .string(r.fileName)
        .key("lossyImageRatio")
        .float_number(r.lossyImageRatio)
        .key("isLinearized")
        .boolean(r.isLinearized)
        .key("usesObjectStreams")
        .boolean(r.usesObjectStreams)
        .key("likelyOptimized")
        .boolean(r.likelyOptimized)
        .end_object();
    return std::move(w).text();
}

void write_compress_progress(std::string& buffer, const CompressProgress& p) {
    json::Writer w;
    w.begin_object()
        .key("percent")
        .double_number(p.percent)
        .key("currentImage")
        .unsigned_number(p.currentImage)
        .key("totalImages")
        .unsigned_number(p.totalImages)
        .end_object();
    // Appends rather than replacing, so several progress records can accumulate in the caller's
    // buffer.
    buffer += w.text();
}

}  // namespace velloma
