#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

// What the Windows tests share: scratch folders under the temporary folder (with a non-ASCII
// name, so every test crosses the UTF-8 <-> UTF-16 boundary), files made and read through the
// wide system calls directly, and the child program the process tests start.
namespace velloma::windows_test {

namespace fs = std::filesystem;

// Independent of the conversions under test: the system's own, strict.
inline std::string utf8(std::wstring_view text) {
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                           int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(size > 0 ? size : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), int(text.size()), out.data(),
                          size, nullptr, nullptr);
    return out;
}

// UTF-8 to a path through the standard library's own conversion of char8_t text.
inline fs::path from_utf8(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8(const fs::path& path) {
    return utf8(std::wstring_view(path.native()));
}

// A new folder of its own for one test, removed with its contents at the end.
class Scratch {
  public:
    explicit Scratch(std::wstring_view name = L"velloma tést ü") {
        std::random_device device;
        path_ = fs::temp_directory_path() /
                (std::wstring(name) + L"-" + std::to_wstring(device()) + std::to_wstring(device()));
        fs::create_directories(path_);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string utf8_path() const { return utf8(path_); }
    fs::path operator/(std::wstring_view name) const { return path_ / std::wstring(name); }

  private:
    fs::path path_;
};

// The temporary folder pointed at a scratch folder for one test.
class TempFolderOverride {
  public:
    explicit TempFolderOverride(const std::filesystem::path& folder) {
        for (const wchar_t* name : {L"TMP", L"TEMP"}) {
            wchar_t old[32768];
            const DWORD n = ::GetEnvironmentVariableW(name, old, 32768);
            saved_.push_back({name, n > 0 ? std::optional<std::wstring>(old) : std::nullopt});
            ::SetEnvironmentVariableW(name, folder.c_str());
        }
    }
    ~TempFolderOverride() {
        for (const auto& [name, value] : saved_)
            ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }

  private:
    std::vector<std::pair<const wchar_t*, std::optional<std::wstring>>> saved_;
};

inline bool write_file(const fs::path& path, std::string_view bytes) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = ::WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    ::CloseHandle(file);
    return ok;
}

inline std::string read_file(const fs::path& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return "<unreadable>";
    std::string out;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        out.append(buffer, got);
    ::CloseHandle(file);
    return out;
}

// File names in a folder, as the system lists them.
inline std::vector<std::wstring> names_in(const fs::path& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = ::FindFirstFileW((folder / L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    return names;
}

inline bool is_valid_utf8(std::string_view text) {
    return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()),
                                 nullptr, 0) > 0 ||
           text.empty();
}

// The child program the process tests start, beside this test program.
inline fs::path child_program() {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path() / L"velloma_test_child.exe";
}

}  // namespace velloma::windows_test
