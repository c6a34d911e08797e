// The command-line drivers as built for Windows: their application manifest, and what they make
// of a path that no ANSI code page holds.
#include <string_view>

#include "pdf_fixtures.h"
#include "platform/process_runner.h"
#include "windows_test_support.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;
using windows_test::Scratch;
using windows_test::utf8;

fs::path driver(std::wstring_view name) {
    return windows_test::child_program().parent_path() / name;
}

Result<platform::ProcessOutcome> run_driver(std::wstring_view name,
                                            std::vector<std::string> arguments) {
    platform::ProcessRequest request;
    request.program = utf8(driver(name));
    request.arguments = std::move(arguments);
    return platform::run_process(request);
}

// The manifest resource (type 24, number 1) of a program file.
std::string manifest_of(const fs::path& program) {
    HMODULE module = ::LoadLibraryExW(program.c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return {};
    std::string text;
    if (HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        if (HGLOBAL loaded = ::LoadResource(module, found))
            text.assign(static_cast<const char*>(::LockResource(loaded)),
                        ::SizeofResource(module, found));
    }
    ::FreeLibrary(module);
    return text;
}

TEST(Drivers, DeclareThemselvesAwareOfLongPaths) {
    // Without it Windows holds the programs to MAX_PATH, whatever the system allows.
    for (const wchar_t* name : {L"velloma-compress.exe", L"velloma-probe.exe"}) {
        const std::string manifest = manifest_of(driver(name));
        EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos)
            << utf8(std::wstring_view(name)) << ": " << manifest;
    }
}

TEST(Drivers, TakePathsOutsideTheAnsiCodePageWhole) {
    // Cyrillic and CJK: no ANSI code page holds both, so narrowed arguments lose them.
    Scratch scratch;
    const fs::path input = scratch / L"\u0418\u0432\u0430\u043d \u6587\u4ef6.pdf";
    testing::write_text_pdf(utf8(input));
    auto probe = run_driver(L"velloma-probe.exe", {utf8(input)});
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(probe->code, 0) << probe->standard_error;
    EXPECT_NE(probe->standard_output.find("\"fileName\":\"" + utf8(input.filename()) + "\""),
              std::string::npos)
        << probe->standard_output;

    const fs::path output = scratch / L"\u0418\u0432\u0430\u043d \u6587\u4ef6-out.pdf";
    auto compress =
        run_driver(L"velloma-compress.exe", {utf8(input), utf8(output), "--preset", "none"});
    ASSERT_TRUE(compress) << compress.error();
    EXPECT_EQ(compress->code, 0) << compress->standard_error;
    EXPECT_TRUE(fs::is_regular_file(output));
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace velloma
