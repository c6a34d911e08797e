#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/event_emitter.h"
#include "ocr/ocr_recogniser.h"
#include "pdf/job/cancel_flag.h"
#include "pdf/job/preset_context.h"
#include "pdf/pdfium/pdfium_document.h"

namespace velloma {

struct OcrPassOptions {
    OcrRecogniser recogniser = platform_ocr_recogniser();
    // Recognisers running at once; 0: one per hardware thread.
    unsigned concurrency = 0;
    std::chrono::milliseconds time_limit{std::chrono::minutes(10)};
    // Drawing one page; a page over it fails alone.
    std::chrono::milliseconds render_time_limit{default_render_time_limit};
    // Rendered page pixels held at once (at least one page is always allowed). Pixels live only
    // from the render to the written image file, so a few pages keep every recogniser fed.
    std::uint64_t pixel_budget = std::uint64_t{256} << 20;
};

// The OCR pass with its recogniser and limits given; run_ocr_pass uses the defaults.
OcrPassOutcome run_ocr_pass(const std::string& output_path, EventEmitter& app,
                            const CancelToken& cancel, const OcrPassOptions& options);

}  // namespace velloma
