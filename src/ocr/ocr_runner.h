#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <vector>

#include "common/result.h"
#include "ocr/ocr_block.h"
#include "ocr/ocr_recogniser.h"

namespace velloma {

struct OcrRunOptions {
    // A recogniser that never ends would hold the job forever.
    std::chrono::milliseconds time_limit{std::chrono::minutes(10)};
    // A stop request ends the recogniser (work the caller no longer wants).
    std::stop_token stop;
};

inline constexpr const char* ocr_script_folder_name = "velloma-ocr";

// Recognises one page image: keeps the recogniser's script in the private folder
// "velloma-ocr" under the temporary folder, runs it on the image and reads its output.
// Errors: "Failed to write OCR script: {}", "Failed to resolve image path: {}",
// "Failed to run OCR: {}", "OCR failed: {}", "Failed to parse OCR output: {}".
Result<std::vector<OcrBlock>> run_ocr_script(const OcrRecogniser& recogniser,
                                             const std::filesystem::path& image,
                                             const OcrRunOptions& options = {});

// Writes the script into the folder unless an identical file is already there; a changed or
// damaged file is replaced whole (written beside it, then renamed over it).
Result<std::filesystem::path> ensure_ocr_script(const std::filesystem::path& folder,
                                                const OcrRecogniser& recogniser);

}  // namespace velloma
