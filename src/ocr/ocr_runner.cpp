/*
 * Runs one recogniser on one image. It opens the private temporary folder, makes sure the script
 * file there holds exactly the compiled-in text, resolves the image to a canonical path and builds
 * the platform command. It then runs that command with the caller's time limit and stop token, and
 * turns how the process ended into blocks or an error. Each failing step returns an error whose
 * message prefix names that step.
 */
#include "ocr/ocr_runner.h"

#include <fmt/format.h>
#include <fstream>
#include <iterator>

#include "ocr/new_file.h"
#include "ocr/ocr_output.h"
#include "platform/error_text.h"
#include "platform/private_temp_folder.h"
#include "platform/process_runner.h"
#include "platform/utf8_path.h"

namespace velloma {

namespace {

namespace fs = std::filesystem;

// A missing or unreadable file answers false, so the caller writes the script again.
bool file_holds(const fs::path& path, std::string_view bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    // A read error answers false even when the bytes read so far match.
    return !in.bad() && content == bytes;
}

std::string script_failure(std::string_view description) {
    return fmt::format("Failed to write OCR script: {}", description);
}

std::string ocr_failure(std::string_view description) {
    return fmt::format("OCR failed: {}", description);
}

// Only a clean exit with code 0 reaches the output parser. A signal reports the trimmed standard
// error, or, when that is empty, the signal number: code 9 gives "OCR failed: terminated by signal
// 9". A non-zero exit code reports the trimmed standard error, which may be empty.
Result<std::vector<OcrBlock>> outcome_blocks(const platform::ProcessOutcome& outcome) {
    using End = platform::ProcessOutcome::End;
    switch (outcome.end) {
        case End::timed_out:
            return fail(ocr_failure("timed out"));
        case End::stopped:
            return fail(ocr_failure("stopped"));
        case End::signalled: {
            std::string error = trimmed_process_text(outcome.standard_error);
            if (error.empty())
                error = fmt::format("terminated by signal {}", outcome.code);
            return fail(ocr_failure(error));
        }
        case End::exited:
            break;
    }
    if (outcome.code != 0)
        return fail(ocr_failure(trimmed_process_text(outcome.standard_error)));
    return read_ocr_output(outcome.standard_output);
}

}  // namespace

Result<fs::path> ensure_ocr_script(const fs::path& folder, const OcrRecogniser& recogniser) {
    const fs::path script = folder / recogniser.script_name;
    if (file_holds(script, recogniser.script))
        return script;
    // The random suffix gives each run its own staged file, so two runs replacing the script at
    // once do not write into the same file.
    const fs::path staged = folder / (recogniser.script_name + "." + random_name_suffix() + ".tmp");
    if (auto written = write_new_file(staged, recogniser.script); !written) {
        return fail(script_failure(written.error()));
    }
    std::error_code ec;
    fs::rename(staged, script, ec);
    // When the rename fails, the staged copy is removed so it does not stay in the folder.
    if (ec) {
        fs::remove(staged, ec);
        return fail(script_failure(platform::error_code_text(ec)));
    }
    return script;
}

Result<std::vector<OcrBlock>> run_ocr_script(const OcrRecogniser& recogniser, const fs::path& image,
                                             const OcrRunOptions& options) {
    auto folder = platform::private_temp_folder(ocr_script_folder_name);
    if (!folder)
        return fail(script_failure(folder.error()));
    auto script = ensure_ocr_script(*folder, recogniser);
    if (!script)
        return fail(script.error());

    std::error_code ec;
    // A missing image fails here, before any process starts; otherwise the script receives an
    // absolute path with links resolved.
    const fs::path resolved = fs::canonical(image, ec);
    if (ec)
        return fail(fmt::format("Failed to resolve image path: {}", platform::error_code_text(ec)));

    OcrCommand command = recogniser.command(platform::utf8_from_path(*script),
                                            script_image_path(platform::utf8_from_path(resolved)));
    // The time limit and the stop token go to the process runner unchanged; it reports a timeout
    // or a stop as its own kind of ending.
    platform::ProcessRequest request{std::move(command.program), std::move(command.arguments),
                                     options.time_limit, options.stop};
    auto outcome = platform::run_process(request);
    if (!outcome)
        return fail(fmt::format("Failed to run OCR: {}", outcome.error()));
    return outcome_blocks(*outcome);
}

}  // namespace velloma
