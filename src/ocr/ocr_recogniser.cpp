/*
 * Builds the two platform recognisers, each pairing a script file name and its compiled-in text
 * with a function that turns a script path and an image path into a program and its arguments.
 * Windows runs the script through PowerShell with the execution policy bypassed and no profile or
 * prompts; Linux hands it to /bin/sh. script_image_path strips the long-path prefix before a path
 * becomes the image argument.
 */
#include "ocr/ocr_recogniser.h"

#include "ocr/ocr_scripts.h"
#include "platform/environment.h"

namespace velloma {

std::string powershell_program(const std::optional<std::string>& system_root) {
    if (!system_root)
        return "powershell.exe";
    return *system_root + "\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
}

OcrCommand windows_ocr_command(const std::string& script_path, const std::string& image_path,
                               const std::optional<std::string>& system_root) {
    return {powershell_program(system_root),
            {"-ExecutionPolicy", "Bypass", "-NoProfile", "-NonInteractive", "-File", script_path,
             image_path}};
}

OcrCommand linux_ocr_command(const std::string& script_path, const std::string& image_path) {
    return {"/bin/sh", {script_path, image_path}};
}

std::string script_image_path(std::string resolved_path) {
    constexpr std::string_view long_form = "\\\\?\\";
    if (!resolved_path.starts_with(long_form))
        return resolved_path;
    resolved_path.erase(0, long_form.size());
    // UNC\server\share\... (in any case) is the share \\server\share\...
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    // For example "\\?\UNC\srv\share\a.png" loses its prefix to give "UNC\srv\share\a.png", and
    // the first three characters become one backslash, giving "\\srv\share\a.png"; "\\?\C:\a.png"
    // simply becomes "C:\a.png".
    if (resolved_path.size() >= 4 && upper(resolved_path[0]) == 'U' &&
        upper(resolved_path[1]) == 'N' && upper(resolved_path[2]) == 'C' &&
        resolved_path[3] == '\\')
        resolved_path.replace(0, 3, "\\");
    return resolved_path;
}

OcrRecogniser windows_ocr_recogniser() {
    return {"windows_ocr.ps1", windows_ocr_ps1_script(),
            [](const std::string& script, const std::string& image) {
                return windows_ocr_command(script, image,
                                           platform::environment_variable("SystemRoot"));
            }};
}

OcrRecogniser linux_ocr_recogniser() {
    return {"linux_ocr.sh", linux_ocr_sh_script(), linux_ocr_command};
}

}  // namespace velloma
