#pragma once

#include <cstdint>
#include <vector>

#include <qpdf/QPDF.hh>

namespace velloma {

// A renderer without colour management (MuPDF as Debian builds it) draws images under ICC
// profiles as device colours. This converts, inside the document, the images of gray or RGB
// samples whose profile is not sRGB-like the way the image presets convert them: samples to
// sRGB or sGray, stored under DeviceRGB or DeviceGray (losslessly, or as a fine JPEG where
// they were JPEG data), and palettes converted in place. Images the presets keep as they are (a
// Decode array, a colour-key mask, a matted mask, data that cannot be decoded) stay so, and so
// do streams drawn as content. Only the images the pages can draw are looked at, and the rest
// of the file is read only once one of them changes. Answers how many images changed.
std::uint32_t convert_profiled_images(QPDF& document, const std::vector<QPDFObjectHandle>& pages);

}  // namespace velloma
