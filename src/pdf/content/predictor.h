#pragma once

#include <cstdint>
#include <optional>

#include <qpdf/QPDFObjectHandle.hh>

namespace velloma {

// The rows a predictor was written with: its own Colors, BitsPerComponent and Columns, which
// need not match the image's samples (an RGB image may be predicted as one gray row of 3 x
// width bytes).
struct PredictorGeometry {
    std::int64_t colors = 1;
    std::int64_t bits_per_component = 8;
    std::int64_t columns = 1;
};

// Bytes per pixel (at least 1) and per row, or nothing when the values are not ones a
// predictor can have. Rows too long to represent saturate.
struct PredictorRows {
    std::uint64_t bytes_per_pixel = 1;
    std::uint64_t row_bytes = 1;
};
std::optional<PredictorRows> predictor_rows(const PredictorGeometry& geometry);

// The predictor entries of one filter's parameters, read as stored (references count as
// absent).
struct PredictorParameters {
    std::int64_t predictor = 1;
    PredictorGeometry geometry;
};
PredictorParameters predictor_parameters(QPDFObjectHandle decode_parms);

// Predictor rows longer than this are refused before any decoder allocates one: no image a
// decoder accepts has rows this long, and a stated Columns of 2^31 would cost gigabytes.
inline constexpr std::uint64_t predictor_row_limit = std::uint64_t{16} << 20;

}  // namespace velloma
