#pragma once

#include <qpdf/QPDF.hh>

namespace velloma {

// Mends, before the document is written, what QPDF's writer would copy as read into a file
// readers refuse: a trailer /Size that is missing or not a number (the writer then writes
// none, and a cross-reference stream without it cannot be read), and page-tree /Count values
// that do not count the pages below them. A sound document is left untouched.
void mend_structure_for_writing(QPDF& pdf);

}  // namespace velloma
