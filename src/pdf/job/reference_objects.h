#pragma once

#include <string_view>

#include <qpdf/QPDF.hh>

namespace velloma {

// QPDF reads an object whose whole value is a reference ("14 0 obj 13 0 R endobj") as the
// integer 13, and would write it so. For such objects stored at an offset of `file` (the
// bytes the document was loaded from), puts a direct copy of the value the reference chain
// leads to in their place. A chain that ends in a stream, a missing object or a loop is left
// as it is.
void mend_reference_objects(QPDF& pdf, std::string_view file);

}  // namespace velloma
