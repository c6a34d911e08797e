/*
 * Windows side of the file_handles helpers that replace a file whole. resolve_target checks the
 * target before any work; create_sibling opens a new staged file in the same folder, carrying the
 * target's kept attributes; write_all and sync fill and flush it through its handle; replace
 * renames it over the target. Handles travel as std::intptr_t, and remove_quietly and
 * remove_abandoned_siblings delete staged files left behind.
 */
#include <windows.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/atomic_file.h"
#include "platform/utf8_path.h"
#include "platform/windows_text.h"

namespace velloma::platform::file_handles {

namespace {

namespace fs = std::filesystem;
using windows::last_error_text;

// How many names create_sibling tries; each try that finds its name taken moves on to the next.
constexpr int sibling_attempts = 16;

HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

wchar_t upper(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// Names that open a device in every folder: the part before the first dot, trailing spaces
// dropped, is one of the system's device names (case does not matter).
bool is_device_name(std::wstring_view file_name) {
    // Only the part before the first dot counts: "con.txt" gives "con", then "CON", a device name.
    std::wstring base(file_name.substr(0, file_name.find(L'.')));
    while (!base.empty() && (base.back() == L' ' || base.back() == L':'))
        base.pop_back();
    std::transform(base.begin(), base.end(), base.begin(), upper);
    static constexpr std::array<std::wstring_view, 6> names = {L"CON", L"PRN",    L"AUX",
                                                               L"NUL", L"CONIN$", L"CONOUT$"};
    if (std::find(names.begin(), names.end(), base) != names.end())
        return true;
    // Otherwise only COM or LPT followed by exactly one digit qualifies: "LPT1" does, while
    // "COM10" has five characters and does not.
    if (base.size() != 4 || !(base.starts_with(L"COM") || base.starts_with(L"LPT")))
        return false;
    const wchar_t digit = base[3];
    return (digit >= L'0' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' ||
           digit == L'\u00b3';
}

// What the user sets on a file and a replaced one keeps. Read-only is never replaced.
constexpr DWORD kept_attributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

std::string not_regular(const std::string& target) {
    return target + " is not a regular file";
}

// regular means a disk file that is not a folder; attributes are the raw bits, zero when they
// could not be read.
struct Existing {
    bool regular = false;
    DWORD attributes = 0;
};

// What is at the path, links followed; none when nothing is there. A folder needs the backup
// flag to be opened at all.
Result<std::optional<Existing>> existing_file(const fs::path& path) {
    // Attribute-only access with every sharing mode, so a file that others hold open can still be
    // inspected.
    const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // Only a missing file or folder counts as nothing there; any other failure, such as access
        // denied, is reported.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::optional<Existing>();
        return fail(windows::system_error_text(error));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    Existing existing;
    // A failed information read leaves regular false, so the path is then refused as not a regular
    // file.
    existing.regular = ::GetFileType(file) == FILE_TYPE_DISK &&
                       ::GetFileInformationByHandle(file, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    existing.attributes = info.dwFileAttributes;
    ::CloseHandle(file);
    return std::optional<Existing>(existing);
}

}  // namespace

Result<std::string> resolve_target(const std::string& target) {
    const fs::path path = path_from_utf8(target);
    // Checked on the name before any open, since opening a device name would open the device
    // itself.
    if (is_device_name(path.filename().native()))
        return fail(not_regular(target));
    auto existing = existing_file(path);
    if (!existing)
        return fail(existing.error());
    if (!*existing)
        return target;  // a new file, made by the write
    if (!(*existing)->regular)
        return fail(not_regular(target));
    // The system's own renames refuse such a file: refused before any work is done for it.
    if (((*existing)->attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return fail(target + " is read-only");
    return target;
}

void remove_abandoned_siblings(const std::string& folder, const std::string& target_name) {
    std::error_code ec;
    // An error opening or stepping through the folder just ends the sweep; nothing is reported.
    for (fs::directory_iterator it(path_from_utf8(folder), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!is_sibling_file_name(utf8_from_path(it->path().filename()), target_name))
            continue;
        // Opens only when no handle is open on it, its writer's included; removed on close.
        const HANDLE file =
            ::CreateFileW(it->path().c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        // A file that cannot be opened this way, for instance because its writer still holds it,
        // is left in place.
        if (file != INVALID_HANDLE_VALUE)
            ::CloseHandle(file);
    }
}

Result<Sibling> create_sibling(const std::string& resolved,
                               const std::optional<std::string>& permissions_from) {
    (void)permissions_from;  // a new file takes the folder's access rules
    const fs::path replaced = path_from_utf8(resolved);
    auto existing = existing_file(replaced);
    // Only the kept attributes are carried: a hidden, read-only target gives a hidden staged file.
    // With none of them set, or when the probe failed, FILE_ATTRIBUTE_NORMAL is used, as that
    // value is valid only alone.
    const DWORD attributes = existing && *existing && ((*existing)->attributes & kept_attributes)
                                 ? (*existing)->attributes & kept_attributes
                                 : FILE_ATTRIBUTE_NORMAL;
    fs::path folder = replaced.parent_path();
    // A bare name such as "out.txt" has no parent part, so the staged file goes in the current
    // folder.
    if (folder.empty())
        folder = ".";
    for (int attempt = 0; attempt < sibling_attempts; ++attempt) {
        const fs::path staged =
            folder / path_from_utf8(sibling_file_name(utf8_from_path(replaced.filename())));
        // Open until renamed: read back meanwhile, and renamed while open.
        const HANDLE file =
            ::CreateFileW(staged.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                          nullptr, CREATE_NEW, attributes, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            // CREATE_NEW fails on a taken name, so a clash moves to the next attempt instead of
            // overwriting anything.
            if (error == ERROR_FILE_EXISTS)
                continue;
            return fail(windows::system_error_text(error));
        }
        return Sibling{resolved, utf8_from_path(staged), reinterpret_cast<std::intptr_t>(file)};
    }
    return fail("no unused file name found");
}

Status write_all(std::intptr_t handle, const char* data, std::size_t size) {
    while (size > 0) {
        // WriteFile takes a DWORD count, so large buffers go in pieces of at most 1 GiB: 3 GiB
        // takes three writes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(as_handle(handle), data, chunk, &written, nullptr))
            return fail(last_error_text());
        // Stops a call that succeeds yet writes nothing from looping forever.
        if (written == 0)
            return fail("nothing written");
        data += written;
        size -= written;
    }
    return {};
}

Status sync(std::intptr_t handle) {
    if (!::FlushFileBuffers(as_handle(handle)))
        return fail(last_error_text());
    return {};
}

void close_quietly(std::intptr_t handle) noexcept {
    ::CloseHandle(as_handle(handle));
}

void remove_quietly(const std::string& path) noexcept {
    // An empty path stands for nothing to remove; a failed delete is ignored.
    if (!path.empty())
        ::DeleteFileW(path_from_utf8(path).c_str());
}

Status replace(const std::string& staged, const std::string& target) {
    // REPLACE_EXISTING overwrites the target in one rename; WRITE_THROUGH returns only once the
    // move is on disk.
    if (!::MoveFileExW(path_from_utf8(staged).c_str(), path_from_utf8(target).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(last_error_text());
    return {};
}

}  // namespace velloma::platform::file_handles
