#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velloma {

inline constexpr const char* qpdf_open_failed = "QPDF failed to open PDF: ";
inline constexpr const char* qpdf_write_failed = "QPDF failed to write PDF: ";

// Whole-file QPDF rewrites around the image work. The pre-pass leaves every object top-level
// with its stream data byte for byte; the final pass generates object streams and compresses.
// Errors: "QPDF failed to open PDF: {}" / "QPDF failed to write PDF: {}".
Status qpdf_prepass(const std::string& input_path, const std::string& output_path);
Status qpdf_final_pass(const std::string& input_path, const std::string& output_path);

// The writer settings of each pass, for a writer of the document about to be written.
void apply_prepass_settings(QPDF& pdf, QPDFWriter& writer);
void apply_final_pass_settings(QPDF& pdf, QPDFWriter& writer);

// A document read as the passes read it (warnings off, no password) from bytes that must
// outlive it; the error is QPDF's failure text ("DamagedPdf: ...").
Result<std::unique_ptr<QPDF>> qpdf_read_memory(std::string_view bytes,
                                               const std::string& description);

// The pre-pass of a document already read, into memory. It is written aside into a private
// temporary file first where one can be had, and `release_input` (which drops the document
// and the bytes it reads) runs before it is read back, so the input and its rewrite are never
// both in memory. Otherwise the rewrite is made in memory and the input released after.
Result<std::string> qpdf_prepass_to_memory(QPDF& input, const std::function<void()>& release_input);

// The final pass of a document already read (its trailer /Size and page-tree counts mended
// first), to a new sibling of output_path that replaces it only once written in full, synced
// and read back: a file QPDF can open without repairs, with `expected_pages` pages. Otherwise
// the file at output_path stays as it was, and the error is the write's, or "Output could not
// be verified: {}". A new output takes the permissions of `permissions_from` (the job's input)
// when given. `release_document`, when given, runs once the document is written and before
// the check, to drop the document and whatever it reads from; the document is not used after.
Status qpdf_final_pass_to_file(QPDF& document, const std::string& output_path,
                               std::uint32_t expected_pages,
                               const std::optional<std::string>& permissions_from = {},
                               const std::function<void()>& release_document = {});

}  // namespace velloma
