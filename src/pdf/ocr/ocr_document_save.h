#pragma once

#include <qpdf/QPDF.hh>

#include <string>

#include "common/result.h"
#include "platform/file_metadata.h"

namespace velloma {

// Writes the document over the file at path without ever damaging what is there: the whole
// document goes to a new sibling file first, which replaces the file once it is synced and
// reads back with every page. The file is replaced only while it is still the one the pass
// read (`read`: same device, inode, size and modification time); a file written there since,
// or a folder that takes no new files, fails the save and leaves the file as it is. Stream
// data is written as held (the text layers stay unfiltered). The error describes what failed.
Status save_ocr_document(QPDF& pdf, const std::string& path, const platform::FileMetadata& read);

}  // namespace velloma
