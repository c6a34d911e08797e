#pragma once

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "pdf/content/page_text.h"
#include "records/compress_records.h"

namespace velloma {

// Reads one PDF without changing it and reports what the interface shows before compressing.
// Errors: "Cannot read file: {}" and "Failed to open PDF: {}".
Result<ProbeResult> probe_document(const std::string& path);

// The blocking-pool body of probe_pdf.
Result<ProbeResult> probe_blocking_task(std::string path);

// DCTDecode, DCT, JPXDecode, JPX, JBIG2Decode, exactly.
bool is_lossy_image_filter(std::string_view name);

// The last component of a path when there is one and it is valid UTF-8 ("a/b/" gives "b",
// "a/." gives "a"; "a/..", "/" and "" give none), else "unknown.pdf". The components are
// split on this system's separators: on Windows "\" as well as "/".
std::string probe_file_name(std::string_view path);

}  // namespace velloma
