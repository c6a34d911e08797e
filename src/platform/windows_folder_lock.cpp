#include <windows.h>

#include "platform/folder_lock.h"

namespace velloma::platform {

// The lock is an open handle that asks for the right to add files and shares it with nobody:
// a second such open fails with a sharing violation, while opens that only list, rename or
// remove (which share writing and deleting) still succeed. Adding files needs no open of the
// folder itself, so the holder's work in it goes on.
std::intptr_t lock_folder(const std::filesystem::path& folder) {
    const HANDLE handle = ::CreateFileW(
        folder.c_str(), FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return no_folder_lock;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(handle);
        return no_folder_lock;
    }
    return reinterpret_cast<std::intptr_t>(handle);
}

void unlock_folder(std::intptr_t lock) noexcept {
    if (lock != no_folder_lock)
        ::CloseHandle(reinterpret_cast<HANDLE>(lock));
}

}  // namespace velloma::platform
