// The image presets: pre-pass, re-encode every candidate image, save, final pass. Decoding
// and encoding run on a worker pool; the job thread alone touches QPDF and applies results
// strictly in candidate order, so events and outcomes are those of a one-by-one loop.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <fmt/format.h>

#include "pdf/compress/image_recompression.h"
#include "pdf/compress/image_worker_pool.h"
#include "pdf/compress/preset_context.h"
#include "pdf/compress/progress.h"
#include "pdf/compress/structural_passes.h"
#include "pdf/qpdf_failure.h"

namespace velloma {
namespace {

// Work in flight may hold about this much; one image always runs, however large.
constexpr std::uint64_t in_flight_budget = std::uint64_t{1} << 30;

using ColourMap = std::map<QPDFObjGen, ColourInfo>;
using WorkResult = Result<ReencodedImage>;

struct Pending {
    QPDFObjGen id;
    std::future<WorkResult> result;  // not valid: nothing to apply
    std::uint64_t estimate = 0;
};

void remove_quietly(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

Result<std::string> read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(fmt::format("cannot open {}: {}", path, std::strerror(errno)));
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return fail(fmt::format("cannot read {}", path));
    return data;
}

std::vector<QPDFObjGen> collect_candidates(QPDF& document) {
    std::vector<QPDFObjGen> ids;
    for (QPDFObjectHandle object : document.getAllObjects()) {
        try {
            if (auto id = is_recompress_candidate(object.getObjGen(), object))
                ids.push_back(*id);
        } catch (...) {
            // A damaged object is simply not a candidate.
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

ColourMap colour_prepass(QPDF& document, const std::vector<QPDFObjGen>& candidates) {
    ColourMap colours;
    for (QPDFObjGen id : candidates) {
        try {
            QPDFObjectHandle object = document.getObject(id);
            if (!object.isStream())
                continue;
            if (auto info = image_colour_info(object.getDict(), document))
                colours.emplace(id, std::move(*info));
        } catch (...) {
        }
    }
    return colours;
}

double loop_percent(std::uint32_t n, std::uint32_t total, double h) {
    return (total > 0 ? static_cast<double>(n) / total * 95 + 5 : 100) * h / 100;
}

// Reads one candidate on the job thread and hands its work to the pool.
Pending start_work(QPDF& document, QPDFObjGen id, const ColourMap& colours,
                   const RecompressOptions& options, ImageWorkerPool& pool) {
    Pending pending{id, {}, 0};
    try {
        QPDFObjectHandle object = document.getObject(id);
        if (!object.isStream())
            return pending;
        const auto colour = colours.find(id);
        auto job = read_image_job(
            object, colour == colours.end() ? std::nullopt : std::optional(colour->second));
        if (!job)
            return pending;
        pending.estimate = work_memory_estimate(*job);
        auto promise = std::make_shared<std::promise<WorkResult>>();
        pending.result = promise->get_future();
        pool.submit([promise, job = std::make_shared<ImageJob>(std::move(*job)), options] {
            try {
                promise->set_value(reencode_image(std::move(*job), options));
            } catch (const std::exception& e) {
                promise->set_value(fail(fmt::format("Image work failed: {}", e.what())));
            } catch (...) {
                promise->set_value(fail("Image work failed"));
            }
        });
    } catch (...) {
        pending.result = {};
    }
    return pending;
}

struct LoopOutcome {
    PresetCounts counts;
    bool cancelled = false;
};

LoopOutcome recompress_candidates(QPDF& document, const std::vector<QPDFObjGen>& candidates,
                                  const ColourMap& colours, const RecompressOptions& options,
                                  const PresetContext& context) {
    const auto total = static_cast<std::uint32_t>(candidates.size());
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t lookahead = 2 * std::size_t{threads} + 1;
    LoopOutcome outcome;
    std::deque<Pending> pending;
    ImageWorkerPool pool(threads);  // declared after pending: it stops before the futures go
    std::uint64_t in_flight = 0;
    std::size_t next = 0;

    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (context.cancel.cancelled()) {
            outcome.cancelled = true;
            return outcome;
        }
        while (next < candidates.size() && pending.size() < lookahead &&
               (pending.empty() || in_flight < in_flight_budget)) {
            pending.push_back(start_work(document, candidates[next++], colours, options, pool));
            in_flight += pending.back().estimate;
        }
        Pending current = std::move(pending.front());
        pending.pop_front();
        in_flight -= current.estimate;
        if (current.result.valid()) {
            WorkResult image = current.result.get();
            if (image) {
                try {
                    replace_image(document.getObject(current.id), *image);
                    ++outcome.counts.imagesProcessed;
                    if (image->gray)
                        ++outcome.counts.imagesConvertedToGrayscale;
                } catch (...) {
                    // The image stays as it was; the job goes on.
                }
            }
        }
        emit_compress_progress(context.app,
                               {loop_percent(outcome.counts.imagesProcessed, total, context.h),
                                outcome.counts.imagesProcessed, total});
    }
    return outcome;
}

}  // namespace

Result<PresetCounts> recompress_images(const PresetContext& context, std::uint8_t quality,
                                       double dpi) {
    const CompressSettings& settings = context.settings;
    const std::string intermediate = fmt::format("{}.tmp", settings.outputPath);
    emit_compress_progress(context.app, {0, 0, 0});

    if (auto pass = qpdf_prepass(settings.inputPath, intermediate); !pass)
        return fail(pass.error());

    PresetCounts counts;
    {
        // Read into memory: the document is saved back over the file it came from.
        auto bytes = read_whole_file(intermediate);
        if (!bytes)
            return fail("Failed to open optimized PDF: " + bytes.error());
        QPDF document;
        try {
            document.setSuppressWarnings(true);
            document.processMemoryFile(intermediate.c_str(), bytes->data(), bytes->size());
        } catch (...) {
            return fail("Failed to open optimized PDF: " + current_qpdf_failure().text());
        }

        std::vector<QPDFObjGen> candidates;
        ColourMap colours;
        try {
            candidates = collect_candidates(document);
            colours = colour_prepass(document, candidates);
        } catch (...) {
            candidates.clear();  // a document whose object table cannot be listed has no images
        }
        const auto total = static_cast<std::uint32_t>(candidates.size());
        emit_compress_progress(context.app, {5 * context.h / 100, 0, total});

        const RecompressOptions options{quality, dpi, settings.forceGrayscale,
                                        settings.autoGrayscale};
        const LoopOutcome outcome =
            recompress_candidates(document, candidates, colours, options, context);
        if (outcome.cancelled) {
            // The output is written only by the final pass, so a file there now is not this
            // job's: it may be the user's own and stays.
            remove_quietly(intermediate);
            return fail(compression_cancelled_text);
        }
        counts = outcome.counts;

        try {
            QPDFWriter writer(document, intermediate.c_str());
            // The final pass compresses; here the data are only carried over.
            writer.setStreamDataMode(qpdf_s_preserve);
            writer.write();
        } catch (...) {
            return fail("Failed to save compressed PDF: " + current_qpdf_failure().text());
        }
    }

    const Status final_pass = qpdf_final_pass(intermediate, settings.outputPath);
    remove_quietly(intermediate);
    if (!final_pass)
        return fail(final_pass.error());
    return counts;
}

}  // namespace velloma
