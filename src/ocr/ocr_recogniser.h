#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velloma {

struct OcrCommand {
    std::string program;
    std::vector<std::string> arguments;
};

// What differs between platforms: the script, its file name and how it is started. The
// protocol (one image path in; nothing, one block or an array out; exit 1 with a message on
// failure) is the same.
struct OcrRecogniser {
    std::string script_name;
    std::string_view script;
    OcrCommand (*command)(const std::string& script_path, const std::string& image_path);
};

// Windows PowerShell under SystemRoot when it is set, else found on the search path.
std::string powershell_program(const std::optional<std::string>& system_root);
OcrCommand windows_ocr_command(const std::string& script_path, const std::string& image_path,
                               const std::optional<std::string>& system_root);
OcrCommand linux_ocr_command(const std::string& script_path, const std::string& image_path);

// The path text the script receives: the resolved form without its long-path prefix, a share
// (\\?\UNC\server\share) given as \\server\share.
std::string script_image_path(std::string resolved_path);

OcrRecogniser windows_ocr_recogniser();
OcrRecogniser linux_ocr_recogniser();
// The recogniser of the platform the program was built for.
OcrRecogniser platform_ocr_recogniser();

}  // namespace velloma
