#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "common/result.h"

namespace velloma {

// Stream reads we ask of QPDF, with the bounds QPDF itself does not offer: the decoded bytes
// arrive in pieces and stop at a limit, so a Flate bomb costs time up to the limit and no
// memory, and predictor rows beyond predictor_row_limit are refused before QPDF allocates one.
enum class StreamRead {
    complete,     // every decoded byte was handed over
    stopped,      // the consumer asked to stop
    too_long,     // the decoded data passed the limit
    undecodable,  // a filter or its parameters cannot be decoded, or the data are damaged
};

// Pipes the stream's data, decoded through all its filters (QPDF's specialized level, so
// nothing lossy), to `piece`, which answers false to stop. At most max_bytes are handed over.
StreamRead read_decoded_stream(QPDFObjectHandle stream, std::uint64_t max_bytes,
                               const std::function<bool(std::span<const std::uint8_t>)>& piece);

// Whether every predictor the stream's /DecodeParms name has rows QPDF may allocate.
bool predictors_within_bounds(QPDFObjectHandle stream_dictionary);

// Streams whose predictors are out of those bounds are written as they are stored: a writer
// that recompresses streams would allocate their rows.
void keep_unbounded_predictor_streams(QPDF& document);

// Stored bytes decoded through the filters of a stream dictionary given in PDF syntax (its
// /Filter and /DecodeParms), in a document of their own so that any thread may call it.
Result<std::vector<std::uint8_t>> decode_with_filters(std::span<const std::uint8_t> stored,
                                                      const std::string& dictionary,
                                                      std::uint64_t max_bytes);

}  // namespace velloma
