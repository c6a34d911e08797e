#pragma once

#include <set>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace velloma {

// Adds the streams that the object (a stream or a dictionary, with everything written inline
// in it) makes a reader draw as content: page contents, annotation appearances, Type 3
// glyphs, soft-mask groups, tiling patterns. Whatever image keys they carry, they are never
// images to re-encode or convert.
void add_content_streams(QPDFObjectHandle object, std::set<QPDFObjGen>& ids);

}  // namespace velloma
