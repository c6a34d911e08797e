#pragma once

#include <qpdf/QPDF.hh>

#include <memory>
#include <string>
#include <vector>

namespace velloma {

// The job's input, read from disk once and handed from stage to stage.
struct InputDocument {
    std::vector<char> bytes;    // read before pdf, which reads from it
    std::string read_failure;   // the system's description when the file could not be read
    std::unique_ptr<QPDF> pdf;  // null when QPDF could not load the bytes
    std::string load_failure;   // then "QPDF failed to open PDF: {}"
    bool refused_for_encryption = false;
    bool page_tree_mended = false;  // pdf's page tree is no longer the one the bytes hold

    InputDocument() = default;
    InputDocument(InputDocument&&) = default;
    InputDocument& operator=(InputDocument&& other) noexcept;
    ~InputDocument() { pdf.reset(); }
};

// One sized read of the file, loaded as the passes load (warnings off, no password).
InputDocument read_input_document(const std::string& path);

}  // namespace velloma
