#include "platform/program_entry.h"
#include "platform/windows_text.h"

// Linked with -municode, so the C runtime hands over the UTF-16 arguments.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(velloma::platform::windows::utf8_from_wide(argv[i]));
    return velloma::platform::program_main(std::move(arguments));
}
