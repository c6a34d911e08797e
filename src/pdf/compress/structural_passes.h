#pragma once

#include <string>

#include "common/result.h"

namespace velloma {

// Whole-file QPDF rewrites around the image work. The pre-pass leaves every object top-level
// with its stream data byte for byte; the final pass generates object streams and compresses.
// Errors: "QPDF failed to open PDF: {}" / "QPDF failed to write PDF: {}".
Status qpdf_prepass(const std::string& input_path, const std::string& output_path);
Status qpdf_final_pass(const std::string& input_path, const std::string& output_path);

}  // namespace velloma
