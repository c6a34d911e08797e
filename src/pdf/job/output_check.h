#pragma once

#include <qpdf/QPDF.hh>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velloma {

inline constexpr const char* output_unverified_text = "Output could not be verified: ";

// The pages of the page tree as readers count them (page_tree_shape), read only (no repair,
// no page cache); a node met twice counts once.
std::uint32_t page_tree_count(QPDF& pdf);

// Opens a written file without recovery, lazily, and walks its page tree only; the error is
// "Output could not be verified: {}".
Status verify_written_pdf(const std::string& path, std::uint32_t expected_pages);
// The same check over a file's bytes held in memory.
Status verify_pdf_bytes(std::string_view bytes, std::uint32_t expected_pages);

}  // namespace velloma
