#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "common/result.h"

namespace velloma {

// A PDF name as text: without the leading "/", its bytes read as UTF-8 (invalid sequences
// replaced by U+FFFD).
std::string pdf_name_text(const std::string& qpdf_name);

// "(12, 0)"
std::string object_id_text(QPDFObjGen id);

// The first name of /Filter as stored (arrays descended into, references not followed);
// empty when absent or anything else.
std::string image_filter_name(QPDFObjectHandle dictionary);

// zlib-format inflation. Data that end early give what was decoded so far; data the
// inflater rejects give "zlib: {}". Output beyond max_output fails instead of growing, so a
// zip bomb costs one image, not the job. expected_output, when known, sizes the buffer once.
Result<std::vector<std::uint8_t>> inflate_stream(std::span<const std::uint8_t> bytes,
                                                 std::size_t max_output = SIZE_MAX,
                                                 std::size_t expected_output = 0);

// zlib-format deflation at libdeflate's level 1: fast, for data that only have to be read
// back once. Empty when out of memory.
std::vector<std::uint8_t> deflate_stream(std::span<const std::uint8_t> bytes);

inline constexpr const char* inflate_limit_text = "inflated data exceed what the image can hold";

}  // namespace velloma
