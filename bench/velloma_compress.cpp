// velloma-compress INPUT OUTPUT [--preset none|quality|balanced|maximum|ultra] [--dpi N]
//                  [--ocr] [--force-grayscale] [--no-auto-grayscale]
// Prints each "compress-progress" payload as a JSON line on standard error and the result
// JSON as the last line on standard output.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/job/compress_job.h"
#include "platform/program_entry.h"
#include "records/records_json.h"

namespace {

class StderrEmitter : public velloma::EventEmitter {
  public:
    velloma::Status emit(std::string_view, std::string_view payload) override {
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "%.*s\n", static_cast<int>(payload.size()), payload.data());
        return {};
    }

  private:
    std::mutex mutex_;
};

int usage() {
    std::fputs(
        "usage: velloma-compress INPUT OUTPUT [--preset none|quality|balanced|maximum|ultra]\n"
        "                        [--dpi N] [--ocr] [--force-grayscale] [--no-auto-grayscale]\n",
        stderr);
    return 2;
}

}  // namespace

int velloma::platform::program_main(std::vector<std::string> arguments) {
    const std::size_t count = arguments.size();
    velloma::CompressSettings settings;
    settings.preset = velloma::Preset::balanced;
    int positional = 0;
    // Index 0 is the program name. Options and the two paths may come in any order. A value-taking
    // flag given last fails its i + 1 < count test and falls through to usage.
    for (std::size_t i = 1; i < count; ++i) {
        std::string_view arg = arguments[i];
        if (arg == "--preset" && i + 1 < count) {
            auto preset = velloma::preset_variant_dispatch(arguments[++i]);
            if (!preset) {
                std::fprintf(stderr, "%s\n", preset.error().c_str());
                return 2;
            }
            settings.preset = *preset;
        } else if (arg == "--dpi" && i + 1 < count) {
            std::string_view v = arguments[++i];
            // The whole text must be consumed. "300" is accepted, "300dpi" stops early so ptr is
            // not at the end, and an empty value sets ec; both of those go to usage.
            auto r = std::from_chars(v.data(), v.data() + v.size(), settings.dpi);
            if (r.ec != std::errc() || r.ptr != v.data() + v.size())
                return usage();
        } else if (arg == "--ocr") {
            settings.ocr = true;
        } else if (arg == "--force-grayscale") {
            settings.forceGrayscale = true;
        } else if (arg == "--no-auto-grayscale") {
            settings.autoGrayscale = false;
        } else if (!arg.starts_with("--") && positional == 0) {
            settings.inputPath = arg;
            ++positional;
        } else if (!arg.starts_with("--") && positional == 1) {
            settings.outputPath = arg;
            ++positional;
        } else {
            return usage();
        }
    }
    if (positional != 2)
        return usage();

    auto emitter = std::make_shared<StderrEmitter>();
    // Nothing here ever raises this token, so the run ends only by finishing or failing.
    auto result = velloma::compress_blocking_task(settings, emitter, velloma::CancelToken());
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
    }
    // The result JSON goes to standard output only on success, after all progress lines have gone
    // to standard error.
    std::printf("%s\n", velloma::write_compress_result(*result).c_str());
    return 0;
}
