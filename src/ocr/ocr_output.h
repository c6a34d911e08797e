#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "ocr/ocr_block.h"

namespace velloma {

inline constexpr std::size_t ocr_output_preview_bytes = 100;

// The recogniser's standard output after a successful run: nothing or "null" answers no
// words, else an array of blocks or one block. Error: "Failed to parse OCR output: {}" with a
// preview of the trimmed output.
Result<std::vector<OcrBlock>> read_ocr_output(std::string_view raw_output);

// Invalid UTF-8 replaced by U+FFFD, then Unicode white space removed at both ends.
std::string trimmed_process_text(std::string_view raw);

// The longest prefix of at most max_bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace velloma
