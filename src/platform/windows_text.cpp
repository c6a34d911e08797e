/*
 * Converts text between UTF-8 and UTF-16 with the Windows conversion calls, and turns system error
 * codes into UTF-8 messages. Each conversion first asks the system for the output length, then
 * converts into a string of exactly that length. system_error_text reuses the UTF-16 to UTF-8 path
 * for the message FormatMessageW allocates.
 */
#include "platform/windows_text.h"

#include <windows.h>

#include <memory>

namespace velloma::platform::windows {

namespace {

// A buffer allocated by FormatMessageW must be released through LocalFree, not delete.
struct LocalFreer {
    void operator()(wchar_t* text) const { ::LocalFree(text); }
};

std::optional<std::string> to_utf8(std::wstring_view text, DWORD flags) {
    // Empty input is answered here because a length query on it also gives 0, which would read as
    // failure.
    if (text.empty())
        return std::string();
    const int length = static_cast<int>(text.size());
    const int size =
        ::WideCharToMultiByte(CP_UTF8, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
    // Zero means the conversion was refused, for example an unpaired surrogate under
    // WC_ERR_INVALID_CHARS.
    if (size <= 0)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, flags, text.data(), length, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

std::wstring wide_from_utf8(std::string_view text) {
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    // A failed length query gives an empty result: asked for 0 characters, the second call only
    // measures again.
    std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), size);
    return out;
}

std::string utf8_from_wide(std::wstring_view text) {
    return to_utf8(text, 0).value_or(std::string());
}

std::optional<std::string> strict_utf8_from_wide(std::wstring_view text) {
    return to_utf8(text, WC_ERR_INVALID_CHARS);
}

// The wide form, so the text does not depend on the ANSI code page; inserts ignored, as a
// message with "%1" has nothing to fill them with here.
std::string system_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // Frees the buffer on every return path; a null buffer from a failed call is simply not freed.
    const std::unique_ptr<wchar_t, LocalFreer> owned(buffer);
    std::wstring_view message(buffer, buffer ? length : 0);
    // Trims trailing breaks, spaces and full stops, so "Access is denied.\r\n" becomes "Access is
    // denied".
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.remove_suffix(1);
    if (message.empty())
        return "system error " + std::to_string(code);
    return utf8_from_wide(message);
}

std::string last_error_text() {
    return system_error_text(::GetLastError());
}

}  // namespace velloma::platform::windows
