// velloma-probe PATH: prints the probe's result JSON as one line on standard output.
#include <cstdio>
#include <string>
#include <vector>

#include "pdf/probe/probe.h"
#include "platform/program_entry.h"
#include "records/records_json.h"

int velloma::platform::program_main(std::vector<std::string> arguments) {
    if (arguments.size() != 2) {
        std::fputs("usage: velloma-probe PATH\n", stderr);
        return 2;
    }
    auto result = velloma::probe_blocking_task(arguments[1]);
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
    }
    std::printf("%s\n", velloma::write_probe_result(*result).c_str());
    return 0;
}
