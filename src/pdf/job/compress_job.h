#pragma once

#include <memory>

#include "common/event_emitter.h"
#include "common/result.h"
#include "pdf/job/cancel_flag.h"
#include "records/compress_records.h"

namespace velloma {

inline constexpr const char* encrypted_pdf_text = "ENCRYPTED_PDF";
inline constexpr const char* same_output_text = "Output file must differ from the input file";
inline constexpr const char* no_pages_text =
    "The PDF has no pages: the file may be incomplete or damaged";

// One compression request: measure the input, refuse encrypted files, run the preset, the
// optional OCR pass, measure the output.
Result<CompressResult> compress_document(const CompressSettings& settings, EventEmitter& app,
                                         const CancelToken& cancel);

// The blocking-pool body of compress_pdf: owns its inputs and runs the job once.
Result<CompressResult> compress_blocking_task(CompressSettings settings,
                                              std::shared_ptr<EventEmitter> app,
                                              CancelToken cancel);

// The JPEG quality and default resolution of the image presets and ultra.
struct PresetParameters {
    std::uint8_t quality = 0;
    double dpi = 0;
};
PresetParameters preset_parameters(Preset preset, std::uint32_t dpi);

}  // namespace velloma
