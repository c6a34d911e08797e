#pragma once

#include <memory>
#include <optional>
#include <string>

#include <qpdf/QPDF.hh>

#include "common/result.h"
#include "pdf/pdfium/pdfium_document.h"
#include "platform/spill_file.h"

namespace velloma {

// A document written for the renderer to read in place of the file: into a private temporary
// file, which nobody else can change while the pages are drawn, or in memory where no such
// file can be had or written (a missing or full temporary folder), as the image presets do.
class RenderingCopy {
  public:
    // The error is the writer's description.
    static Result<RenderingCopy> write(QPDF& document);
    // The copy must outlive the document, and stay where it is while the document is open.
    Result<std::unique_ptr<PdfiumDocument>> open(const PdfiumLibrary& library) const;

  private:
    RenderingCopy() = default;
    std::optional<platform::SpillFile> file_;
    std::unique_ptr<std::string> bytes_;
};

}  // namespace velloma
