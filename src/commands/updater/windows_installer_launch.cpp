#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include "commands/updater/installer_launch.h"
#include "platform/windows_text.h"

namespace velloma::updater {

// The shell's default action, the path handed over as one string: no command interpreter reads
// it. The started process is neither waited for nor kept.
Status open_installer(const std::filesystem::path& path) {
    // Shell extensions that handle the file may need COM on this thread.
    const HRESULT com =
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpFile = path.c_str();
    info.nShow = SW_SHOWNORMAL;
    const bool started = ::ShellExecuteExW(&info);
    const std::string error = started ? std::string() : platform::windows::last_error_text();
    if (SUCCEEDED(com))
        ::CoUninitialize();
    if (!started)
        return fail(error);
    return {};
}

}  // namespace velloma::updater
