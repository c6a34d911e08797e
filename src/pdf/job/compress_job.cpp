#include "pdf/job/compress_job.h"

#include <qpdf/QPDF.hh>

#include <array>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "pdf/content/page_tree.h"
#include "pdf/job/output_check.h"
#include "pdf/job/preset_context.h"
#include "pdf/job/progress.h"
#include "pdf/ocr/ocr_failure_reason.h"
#include "pdf/qpdf_failure.h"
#include "platform/atomic_file.h"
#include "platform/file_metadata.h"

namespace velloma {

namespace {

constexpr std::array<double, 3> image_preset_default_dpi = {72, 150, 300};
constexpr std::uint8_t ultra_quality = 40;
constexpr double ultra_default_dpi = 150;

// getKey follows references; a dangling one reads as null. A file QPDF cannot open for its
// encryption (password, handler, version) is encrypted too; any other load failure is left
// to the preset.
bool is_encrypted(const InputDocument& input) {
    if (!input.pdf)
        return input.refused_for_encryption;
    try {
        return !input.pdf->getTrailer().getKey("/Encrypt").isNull();
    } catch (...) {
        return false;
    }
}

// Only a document the object model read: the presets refuse the others with their own texts.
// One whose catalog cannot be found has no pages.
bool has_no_pages(const InputDocument& input) {
    if (!input.pdf)
        return false;
    try {
        return page_tree_count(*input.pdf) == 0;
    } catch (...) {
        return false;
    }
}

// The presets walk the input's page tree through QPDF, which must find every page the
// readers find and must not run out of stack.
Status prepare_input_pages(InputDocument& input) {
    if (!input.pdf)
        return {};
    auto mended = prepare_page_tree(*input.pdf);
    if (!mended)
        return fail(mended.error());
    input.page_tree_mended = *mended;
    return {};
}

bool same_file(const std::string& input, const std::string& output,
               const platform::FileMetadata& input_metadata) {
    std::error_code ec;
    auto in = std::filesystem::absolute(input, ec).lexically_normal();
    auto out = std::filesystem::absolute(output, ec).lexically_normal();
    if (!ec && in == out)
        return true;
    auto out_metadata = platform::file_metadata(output);
    return out_metadata && out_metadata->identity.device == input_metadata.identity.device &&
           out_metadata->identity.inode == input_metadata.identity.inode;
}

// The bytes already read go to a new sibling that replaces the output once complete; the
// copy keeps the input's permissions.
Result<PresetCounts> copy_unchanged(const PresetContext& context, const InputDocument& input) {
    if (!input.read_failure.empty())
        return fail("Failed to copy file: " + input.read_failure);
    const std::string_view bytes(input.bytes.data(), input.bytes.size());
    if (auto copied =
            platform::replace_file(context.settings.outputPath, bytes, context.settings.inputPath);
        !copied)
        return fail("Failed to copy file: " + copied.error());
    emit_compress_progress(context.app, {context.h * 100 / 100, 0, 0});
    return PresetCounts{};
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    auto whole = ns / 1'000'000'000;
    auto rest = ns % 1'000'000'000;
    return static_cast<double>(whole) + static_cast<double>(rest) / 1'000'000'000.0;
}

}  // namespace

PresetParameters preset_parameters(Preset preset, std::uint32_t dpi) {
    PresetParameters p;
    if (preset == Preset::ultra) {
        p.quality = ultra_quality;
        p.dpi = dpi != 0 ? static_cast<double>(dpi) : ultra_default_dpi;
    } else if (preset != Preset::none) {
        const auto index = static_cast<unsigned>(preset);
        p.quality = static_cast<std::uint8_t>(index * 25 + 10);
        p.dpi = dpi != 0 ? static_cast<double>(dpi) : image_preset_default_dpi[index - 1];
    }
    return p;
}

Result<CompressResult> compress_document(const CompressSettings& settings, EventEmitter& app,
                                         const CancelToken& cancel) {
    const auto start = std::chrono::steady_clock::now();

    auto input = platform::file_metadata(settings.inputPath);
    if (!input)
        return fail("Cannot read input file: " + input.error());

    // Copying a file onto itself, or deleting the output on cancel, would lose the original.
    if (same_file(settings.inputPath, settings.outputPath, *input))
        return fail(same_output_text);
    // A device, a fifo or a folder at the output path is never replaced by a file.
    if (auto writable = platform::check_replaceable(settings.outputPath); !writable)
        return fail("Cannot write output file: " + writable.error());

    InputDocument document = read_input_document(settings.inputPath);
    if (is_encrypted(document))
        return fail(encrypted_pdf_text);
    // Only a copy keeps the file as it is; the other presets read its pages.
    if (settings.preset != Preset::none) {
        if (auto prepared = prepare_input_pages(document); !prepared)
            return fail(prepared.error());
        // An empty document is not what anyone asked for.
        if (has_no_pages(document))
            return fail(no_pages_text);
    }

    const double h = settings.ocr ? 70.0 : 100.0;
    const PresetContext context{settings, app, cancel, h};
    const PresetParameters parameters = preset_parameters(settings.preset, settings.dpi);

    Result<PresetCounts> counts;
    switch (settings.preset) {
        case Preset::none:
            counts = copy_unchanged(context, document);
            break;
        case Preset::ultra:
            counts = rasterise_document(context, document, parameters.quality, parameters.dpi);
            break;
        default:
            counts = recompress_images(context, document, parameters.quality, parameters.dpi);
            break;
    }
    document = {};
    if (!counts)
        return fail(counts.error());

    std::optional<OcrPassOutcome> ocr;
    if (settings.ocr)
        ocr = run_ocr_pass(settings.outputPath, app, cancel);

    auto output = platform::file_metadata(settings.outputPath);
    if (!output)
        return fail("Cannot read output file: " + output.error());

    CompressResult result;
    result.outputPath = settings.outputPath;
    result.outputSize = output->length;
    result.inputSize = input->length;
    result.duration = seconds_since(start);
    result.imagesProcessed = counts->imagesProcessed;
    result.imagesConvertedToGrayscale = counts->imagesConvertedToGrayscale;
    if (ocr) {
        if (ocr->failure)
            result.ocrReason =
                std::string(ocr_failure_reason_name(ocr_failure_reason(*ocr->failure)));
        result.ocrError = std::move(ocr->failure);
        result.ocrLayeredPages = ocr->layered_pages;
        result.ocrPages = ocr->pages;
    }
    return result;
}

Result<CompressResult> compress_blocking_task(CompressSettings settings,
                                              std::shared_ptr<EventEmitter> app,
                                              CancelToken cancel) {
    return compress_document(settings, *app, cancel);
}

}  // namespace velloma
