/*
 * Reads the inputPath and suffix arguments, stopping at the first that fails and answering its
 * error, and answers the proposed output path as a JSON string or that function's error text.
 */
#include "commands/filesystem/output_path_command.h"

#include "commands/command_args.h"
#include "commands/filesystem/output_path.h"
#include "common/json_writer.h"

namespace velloma {

void get_output_path_command(CommandCall call) {
    auto input = path_argument(call, "inputPath");
    if (!input) {
        answer(call, fail(std::move(input.error())));
        return;
    }
    auto suffix = path_argument(call, "suffix");
    if (!suffix) {
        answer(call, fail(std::move(suffix.error())));
        return;
    }
    // native_path_flavour applies the rules of the platform the program was built for, whatever
    // the path's text looks like.
    auto output = proposed_output_path(*input, *suffix, native_path_flavour);
    if (!output) {
        answer(call, fail(std::move(output.error())));
        return;
    }
    answer(call, json::quote(*output));
}

}  // namespace velloma
