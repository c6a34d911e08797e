#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/event_emitter.h"
#include "common/result.h"
#include "pdf/job/cancel_flag.h"
#include "pdf/job/input_document.h"
#include "records/compress_records.h"

namespace velloma {

// What the job hands a preset: the request, the event sink, the cancel token and the
// progress share h (70 when OCR follows, else 100).
struct PresetContext {
    const CompressSettings& settings;
    EventEmitter& app;
    const CancelToken& cancel;
    double h;
};

struct PresetCounts {
    std::uint32_t imagesProcessed = 0;
    std::uint32_t imagesConvertedToGrayscale = 0;
};

inline constexpr const char* compression_cancelled_text = "Compression cancelled";

// maximum, balanced, quality: images re-encoded as JPEG between the two structural passes.
// The first form reads the input itself; the second takes it as the job read it and
// releases it once the pre-pass has run.
Result<PresetCounts> recompress_images(const PresetContext& context, std::uint8_t quality,
                                       double dpi);
Result<PresetCounts> recompress_images(const PresetContext& context, InputDocument& input,
                                       std::uint8_t quality, double dpi);
// ultra: every page rendered into one JPEG image, from the input as the job read it.
Result<PresetCounts> rasterise_document(const PresetContext& context, InputDocument& input,
                                        std::uint8_t quality, double dpi);
// What an OCR pass left in the output.
struct OcrPassOutcome {
    // Why it added no text layer (also written to the error stream); none when it ran or
    // was cancelled.
    std::optional<std::string> failure;
    // Pages the pass gave a text layer that was saved (fewer than asked when cancelled), of
    // the output's pages.
    std::uint32_t layered_pages = 0;
    std::uint32_t pages = 0;
};

// OCR over the finished output. A failure leaves the output as the preset wrote it.
OcrPassOutcome run_ocr_pass(const std::string& output_path, EventEmitter& app,
                            const CancelToken& cancel);

}  // namespace velloma
