/*
 * Reads PDF stream data through QPDF within limits. read_decoded_stream first checks every
 * /DecodeParms predictor against predictor_row_limit. It then pipes QPDF's decoded output into a
 * BoundedSink, which forwards each piece to the caller and throws to end the pipe once the
 * consumer declines or the limit is passed. The sink's recorded outcome tells its own stops apart
 * from QPDF's failures. decode_with_filters wraps stored bytes in a throwaway document to reuse
 * that path, and keep_unbounded_predictor_streams marks streams with oversized predictors to be
 * written undecoded.
 */
#include "pdf/content/stream_reads.h"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>

#include <fmt/format.h>

#include <algorithm>

#include "pdf/content/predictor.h"

namespace velloma {
namespace {

struct StopReading {};

// Hands each decoded piece on and counts it; throwing is the only way to make QPDF stop.
class BoundedSink : public Pipeline {
  public:
    BoundedSink(std::uint64_t max_bytes,
                const std::function<bool(std::span<const std::uint8_t>)>& piece)
        : Pipeline("bounded sink", nullptr), max_bytes_(max_bytes), piece_(piece) {}

    void write(unsigned char const* data, size_t length) override {
        // A write after the sink has stopped throws again, so QPDF cannot resume feeding it.
        if (outcome_ != StreamRead::complete)
            throw StopReading{};
        // The bytes up to the limit are still handed over.
        const bool over = length > max_bytes_ - seen_;
        const std::size_t taken = over ? static_cast<std::size_t>(max_bytes_ - seen_) : length;
        seen_ += taken;
        // A consumer's refusal wins over too_long when the same piece also crossed the limit.
        if (taken > 0 && !piece_(std::span<const std::uint8_t>(data, taken))) {
            outcome_ = StreamRead::stopped;
            throw StopReading{};
        }
        if (over) {
            outcome_ = StreamRead::too_long;
            throw StopReading{};
        }
    }
    void finish() override {}

    StreamRead outcome() const { return outcome_; }

  private:
    std::uint64_t max_bytes_;
    std::uint64_t seen_ = 0;
    // Held by reference, so the caller's function must outlive the sink; read_decoded_stream's
    // scope gives that.
    const std::function<bool(std::span<const std::uint8_t>)>& piece_;
    StreamRead outcome_ = StreamRead::complete;
};

bool predictor_within_bounds(QPDFObjectHandle parms) {
    // Absent or non-dictionary parameters carry no predictor to bound.
    if (!parms.isDictionary())
        return true;
    const PredictorParameters p = predictor_parameters(parms);
    if (p.predictor < 2)
        return true;
    const auto rows = predictor_rows(p.geometry);
    // Geometry that predictor_rows rejects passes here; only a well-formed row longer than 16 MiB
    // is refused.
    return !rows || rows->row_bytes <= predictor_row_limit;
}

}  // namespace

bool predictors_within_bounds(QPDFObjectHandle dictionary) {
    QPDFObjectHandle parms = dictionary.getKey("/DecodeParms");
    // There is one parameter entry per filter, and any entry over the limit refuses the whole
    // stream.
    if (parms.isArray()) {
        for (QPDFObjectHandle item : parms.aitems())
            if (!predictor_within_bounds(item))
                return false;
        return true;
    }
    return predictor_within_bounds(parms);
}

void keep_unbounded_predictor_streams(QPDF& document) {
    for (QPDFObjectHandle object : document.getAllObjects()) {
        try {
            // With filtering off for writing, the writer copies the stored bytes instead of
            // decoding them.
            if (object.isStream() && !predictors_within_bounds(object.getDict()))
                object.setFilterOnWrite(false);
        } catch (...) {
            // A damaged stream is left to the writer.
        }
    }
}

StreamRead read_decoded_stream(QPDFObjectHandle stream, std::uint64_t max_bytes,
                               const std::function<bool(std::span<const std::uint8_t>)>& piece) {
    if (!predictors_within_bounds(stream.getDict()))
        return StreamRead::undecodable;
    BoundedSink sink(max_bytes, piece);
    bool attempted = false;
    bool succeeded = false;
    try {
        // Encode flags 0 mean nothing is re-encoded; only decoding at the specialized level
        // happens.
        succeeded = stream.pipeStreamData(&sink, &attempted, 0, qpdf_dl_specialized, true);
    } catch (...) {
        // QPDF passes some failures on, ours among them; the sink knows which was ours.
    }
    // Any outcome other than complete outranks QPDF's answer, because the sink's throw is what
    // made QPDF's call fail.
    if (sink.outcome() != StreamRead::complete)
        return sink.outcome();
    // Not attempted: QPDF piped the stored bytes because it cannot decode a filter.
    return succeeded && attempted ? StreamRead::complete : StreamRead::undecodable;
}

Result<std::vector<std::uint8_t>> decode_with_filters(std::span<const std::uint8_t> stored,
                                                      const std::string& dictionary,
                                                      std::uint64_t max_bytes) {
    std::vector<std::uint8_t> out;
    StreamRead outcome = StreamRead::undecodable;
    try {
        QPDF scratch;
        scratch.setSuppressWarnings(true);
        scratch.emptyPDF();
        QPDFObjectHandle stream = QPDFObjectHandle::newStream(
            &scratch, std::string(reinterpret_cast<const char*>(stored.data()), stored.size()));
        QPDFObjectHandle entries = QPDFObjectHandle::parse(&scratch, dictionary);
        for (const char* key : {"/Filter", "/DecodeParms"})
            if (entries.hasKey(key))
                stream.getDict().replaceKey(key, entries.getKey(key));
        outcome = read_decoded_stream(stream, max_bytes, [&](std::span<const std::uint8_t> p) {
            // Capacity doubles but is never reserved past max_bytes. Example: with size and
            // capacity 48, a limit of 60 and a 12-byte piece, max(96, 60) is capped to 60.
            if (out.size() + p.size() > out.capacity())
                out.reserve(std::min<std::uint64_t>(
                    std::max(out.capacity() * 2, out.size() + p.size()), max_bytes));
            out.insert(out.end(), p.begin(), p.end());
            return true;
        });
    } catch (const std::bad_alloc&) {
        return fail("not enough memory for the decoded data");
    } catch (...) {
    }
    switch (outcome) {
        case StreamRead::complete:
            return out;
        case StreamRead::too_long:
            return fail(fmt::format("decoded data exceed {} bytes", max_bytes));
        default:
            return fail("the filters cannot be decoded");
    }
}

}  // namespace velloma
