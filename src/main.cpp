#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/run.h"

// The program takes no options; only builds made for automated tests accept --automation.
int main(int argc, char** argv) {
    velloma::desktop::RunOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation")
            options.automation = true;
    }
    const int status = velloma::app::run(options);
    // Command tasks may still run on their threads; leave without tearing down under them.
    std::fflush(nullptr);
    std::_Exit(status);
}
