#pragma once

#include <set>

#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace velloma {

// Adds the streams that the object (a stream, a dictionary or an array, with everything
// written inline in it) names in a role other than an image: content a reader draws (page
// contents, annotation appearances, Type 3 glyphs, soft-mask groups, tiling patterns) and
// data that are no samples (font files, ICC profiles, functions, palettes, metadata, ...).
// Whatever image keys they carry, they are never images to re-encode or convert.
void add_non_image_streams(QPDFObjectHandle object, std::set<QPDFObjGen>& ids);

}  // namespace velloma
