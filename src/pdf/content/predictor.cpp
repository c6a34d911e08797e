/*
 * Turns a predictor's stated geometry into byte counts per pixel and per row, and reads the
 * predictor entries of one filter's parameter dictionary. predictor_parameters starts from the
 * defaults and overwrites only the direct integers it finds; predictor_rows then checks those
 * values and sizes the rows.
 */
#include "pdf/content/predictor.h"

#include <algorithm>

namespace velloma {

std::optional<PredictorRows> predictor_rows(const PredictorGeometry& g) {
    const std::int64_t bits = g.bits_per_component;
    if (g.colors < 1 || g.columns < 1 ||
        (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16))
        return std::nullopt;
    // Values this large give rows beyond any data whatever their exact size.
    const auto capped = [](std::int64_t v) {
        // Capping at 2^40 keeps colours × bits × columns at most 2^40 · 16 · 2^40 = 2^84, so no
        // product below can wrap in 128 bits.
        return static_cast<unsigned __int128>(std::min<std::int64_t>(v, std::int64_t{1} << 40));
    };
    const unsigned __int128 pixel_bits = capped(g.colors) * static_cast<unsigned>(bits);
    const unsigned __int128 row_bits = pixel_bits * capped(g.columns);
    // Example: 3 colours of 8 bits over 10 columns give 24 pixel bits and 240 row bits: a 30-byte
    // row and 3 bytes per pixel. One 1-bit colour rounds to 0 whole pixel bytes, which the max
    // lifts to 1.
    const unsigned __int128 row = (row_bits + 7) / 8;
    const unsigned __int128 pixel = std::max<unsigned __int128>(1, (pixel_bits + 7) / 8);
    const auto clamp = [](unsigned __int128 v) {
        return v > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(v);
    };
    return PredictorRows{clamp(pixel), clamp(row)};
}

PredictorParameters predictor_parameters(QPDFObjectHandle parms) {
    PredictorParameters p;
    // A referenced or non-dictionary parameter set leaves every default in place, predictor 1
    // included.
    if (parms.isIndirect() || !parms.isDictionary())
        return p;
    const auto read = [&](const char* key, std::int64_t& into) {
        QPDFObjectHandle value = parms.getKey(key);
        if (!value.isIndirect() && value.isInteger())
            into = value.getIntValue();
    };
    read("/Predictor", p.predictor);
    read("/Colors", p.geometry.colors);
    read("/BitsPerComponent", p.geometry.bits_per_component);
    read("/Columns", p.geometry.columns);
    return p;
}

}  // namespace velloma
