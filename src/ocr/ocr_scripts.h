#pragma once

#include <string_view>

namespace velloma {

// The recogniser scripts, compiled in byte for byte from src/ocr/scripts/.
std::string_view windows_ocr_ps1_script();
std::string_view linux_ocr_sh_script();

}  // namespace velloma
