/*
 * Checks the Windows text conversions and the system error texts. Every conversion case runs each
 * direction through wide_from_utf8, utf8_from_wide, strict_utf8_from_wide and the path pair.
 * Broken input becomes U+FFFD, except in the strict form, which gives nullopt. Error texts are
 * checked for valid UTF-8 under a non-UTF-8 ANSI code page, for trimming and for the user's
 * language, and must fall back to their number when the system has no message.
 */
#include "platform/error_text.h"
#include "platform/utf8_path.h"
#include "platform/windows_text.h"
#include "windows_test_support.h"

namespace velloma::platform::windows {
namespace {

// One round-trip case: a name for the trace, and the same text in UTF-8 and in UTF-16.
struct Conversion {
    const char* what;
    std::string utf8;
    std::wstring wide;
};

TEST(TextConversion, UTF8AndUTF16GoBackAndForthUnchanged) {
    // The NUL case gives explicit lengths, so both strings keep the NUL and no conversion may stop
    // at it.
    const Conversion cases[] = {
        {"empty", "", L""},
        {"ASCII", "C:\\out\\file.pdf", L"C:\\out\\file.pdf"},
        {"Latin", "résumé ü", L"résumé ü"},
        {"Cyrillic", "Привет", L"Привет"},
        {"CJK", "文件", L"文件"},
        {"outside the basic plane", "\U0001F600", L"\U0001F600"},
        {"NUL inside", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const Conversion& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wide_from_utf8(c.utf8), c.wide);
        EXPECT_EQ(utf8_from_wide(c.wide), c.utf8);
        EXPECT_EQ(strict_utf8_from_wide(c.wide), c.utf8);
        EXPECT_EQ(path_from_utf8(c.utf8).native(), c.wide);
        EXPECT_EQ(utf8_from_path(std::filesystem::path(c.wide)), c.utf8);
    }
}

TEST(TextConversion, BrokenSequencesBecomeTheReplacementCharacter) {
    // The literal is split because a hex escape takes every hex digit after it: written as one
    // piece, \xffb would be a single escape, not \xff followed by b.
    EXPECT_EQ(wide_from_utf8("a\xff"
                             "b"),
              L"a\uFFFDb");
    // A lead byte with no continuation byte becomes a single U+FFFD.
    EXPECT_EQ(wide_from_utf8("\xC3"), L"\uFFFD");
    // An unpaired surrogate, as a Windows file name may hold one.
    EXPECT_EQ(utf8_from_wide(std::wstring(L"x") + wchar_t(0xD800) + L"y"), "x\xEF\xBF\xBDy");
    // A lone low surrogate: the strict form refuses it, where utf8_from_wide writes EF BF BD, the
    // UTF-8 of U+FFFD.
    EXPECT_EQ(strict_utf8_from_wide(std::wstring(1, wchar_t(0xDC00))), std::nullopt);
}

// The test run's locale makes the ANSI code page 1251; without it a text taken in the ANSI
// form would look fine and prove nothing.
TEST(SystemErrorText, TheRunUsesACodePageThatIsNotUtf8) {
    EXPECT_EQ(::GetACP(), 1251u);
}

TEST(SystemErrorText, IsUtf8WhateverTheCodePageAndKeepsMessagesWithInserts) {
    const DWORD codes[] = {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION,
                           ERROR_BAD_EXE_FORMAT, ERROR_MOD_NOT_FOUND, ERROR_PROC_NOT_FOUND,
                           ERROR_ALREADY_EXISTS, ERROR_DIRECTORY,     ERROR_HANDLE_EOF};
    for (DWORD code : codes) {
        const std::string text = system_error_text(code);
        SCOPED_TRACE(code);
        EXPECT_TRUE(windows_test::is_valid_utf8(text)) << text;
        EXPECT_FALSE(text.empty());
        EXPECT_FALSE(text.starts_with("system error")) << text;
        EXPECT_EQ(text.find("Unknown error"), std::string::npos) << text;
        // Texts come without a trailing period, line feed or space, and error_code_text gives the
        // same text for a system_category code.
        EXPECT_FALSE(text.ends_with(".") || text.ends_with("\n") || text.ends_with(" ")) << text;
        EXPECT_EQ(error_code_text(std::error_code(int(code), std::system_category())), text);
    }
}

TEST(SystemErrorText, FollowsTheUsersLanguageInUtf8) {
    // Russian under this run's locale: letters beyond ASCII, each a valid UTF-8 sequence.
    const std::string denied = system_error_text(ERROR_ACCESS_DENIED);
    EXPECT_TRUE(std::any_of(denied.begin(), denied.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80;
    })) << denied;
    EXPECT_TRUE(windows_test::is_valid_utf8(denied)) << denied;
}

TEST(SystemErrorText, ACodeWithoutAMessageIsNamedByItsNumber) {
    // 0x20000001 is 536870913 in decimal; last_error_text takes its code from the thread's last
    // error, set just before the call.
    EXPECT_EQ(system_error_text(0x20000001), "system error 536870913");
    ::SetLastError(0x20000002);
    EXPECT_EQ(last_error_text(), "system error 536870914");
}

TEST(SystemErrorText, LeavesOtherCategoriesToTheStandardLibrary) {
    const std::error_code missing = std::make_error_code(std::errc::no_such_file_or_directory);
    // A generic-category code gets exactly the standard library's own message.
    EXPECT_EQ(error_code_text(missing), missing.message());
}

}  // namespace
}  // namespace velloma::platform::windows
