#pragma once

#include <qpdf/QPDF.hh>

#include <string>

#include "common/result.h"

namespace velloma {

// Writes the document over the file at path without ever leaving it half written: the whole
// document goes to a new sibling file first, which replaces the file once it is synced and
// reads back with every page. Only where the folder takes no new files is the file itself
// overwritten, after the document has been checked in memory. Stream data is written as held
// (the text layers stay unfiltered). The error describes what failed.
Status save_ocr_document(QPDF& pdf, const std::string& path);

}  // namespace velloma
