// The image presets: pre-pass, re-encode every candidate image, save, final pass. Decoding
// and encoding run on a worker pool; the job thread alone touches QPDF and applies results
// strictly in candidate order, so events and outcomes are those of a one-by-one loop.
#include <algorithm>
#include <deque>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "pdf/images/content_streams.h"
#include "pdf/images/image_recompression.h"
#include "pdf/images/image_worker_pool.h"
#include "pdf/job/output_check.h"
#include "pdf/job/preset_context.h"
#include "pdf/job/progress.h"
#include "pdf/job/reference_objects.h"
#include "pdf/job/structural_passes.h"
#include "pdf/qpdf_failure.h"

namespace velloma {
namespace {

// Work in flight may hold about this much; one image always runs, however large.
constexpr std::uint64_t in_flight_budget = std::uint64_t{1} << 30;
// Opened ICC profiles that no work in flight holds stay for later images up to about this
// much: a profile shared by many images is opened once, a file of many never holds them all.
constexpr std::uint64_t idle_profile_budget = std::uint64_t{64} << 20;
constexpr std::size_t idle_profile_limit = 256;

using WorkResult = Result<ReencodedImage>;

struct Pending {
    QPDFObjGen id;
    std::future<WorkResult> result;  // not valid: nothing to apply
    std::uint64_t estimate = 0;
    std::shared_ptr<const ColourProfile> profile;  // shared with other images' work
};

// The memory of work in flight, each shared profile counted once however many images use it.
class InFlight {
  public:
    std::uint64_t bytes() const { return bytes_; }
    void add(const Pending& work) {
        bytes_ += work.estimate;
        if (work.profile && users_[work.profile.get()]++ == 0)
            bytes_ += work.profile->memory_bytes();
    }
    void remove(const Pending& work) {
        bytes_ -= work.estimate;
        if (work.profile && --users_[work.profile.get()] == 0) {
            users_.erase(work.profile.get());
            bytes_ -= work.profile->memory_bytes();
        }
    }

  private:
    std::uint64_t bytes_ = 0;
    std::map<const ColourProfile*, std::size_t> users_;
};

// A mask with /Matte holds for its parent's colours at its parent's size, so the two stay
// as they are.
void add_matted_images(QPDFObjectHandle object, std::set<QPDFObjGen>& ids) {
    if (!object.isStream())
        return;
    QPDFObjectHandle mask = object.getDict().getKey("/SMask");
    if (mask.isStream() && mask.getDict().hasKey("/Matte")) {
        ids.insert(object.getObjGen());
        ids.insert(mask.getObjGen());
    }
}

// Every object is resolved here, as the final pass would resolve it anyway; what names the
// streams' roles is walked only when some stream looks like an image.
std::vector<QPDFObjGen> collect_candidates(QPDF& document) {
    std::vector<QPDFObjGen> ids;
    const std::vector<QPDFObjectHandle> objects = document.getAllObjects();
    for (QPDFObjectHandle object : objects) {
        try {
            if (auto id = is_recompress_candidate(object.getObjGen(), object))
                ids.push_back(*id);
        } catch (...) {
            // A damaged object is simply not a candidate.
        }
    }
    if (ids.empty())
        return ids;
    std::set<QPDFObjGen> kept;
    for (QPDFObjectHandle object : objects) {
        try {
            add_non_image_streams(object, kept);
            add_matted_images(object, kept);
        } catch (...) {
            kept.insert(object.getObjGen());
        }
    }
    std::erase_if(ids, [&](QPDFObjGen id) { return kept.contains(id); });
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The image's colours, settled as its work starts, so that a profile is held only while
// images drawn through it are in flight or it is among the recent few; none when they do not
// resolve.
std::optional<ColourInfo> settle_colours(QPDFObjectHandle image, QPDF& document,
                                         ProfileCache& profiles) {
    try {
        auto info = image_colour_info(image.getDict(), document);
        if (info && apply_icc_profile(image.getDict(), document, *info, profiles))
            return std::move(*info);
    } catch (...) {
    }
    return std::nullopt;
}

// Closes the profiles only the cache holds once they are more than the budget.
void bound_idle_profiles(ProfileCache& profiles) {
    std::uint64_t idle = 0;
    for (const auto& [key, profile] : profiles)
        if (profile.use_count() == 1)
            idle += profile->memory_bytes();
    if (idle > idle_profile_budget || profiles.size() > idle_profile_limit)
        std::erase_if(profiles, [](const auto& entry) { return entry.second.use_count() == 1; });
}

double loop_percent(std::uint32_t n, std::uint32_t total, double h) {
    return (total > 0 ? static_cast<double>(n) / total * 95 + 5 : 100) * h / 100;
}

// Reads one candidate on the job thread and hands its work to the pool.
Pending start_work(QPDF& document, QPDFObjGen id, ProfileCache& profiles,
                   const RecompressOptions& options, ImageWorkerPool& pool) {
    Pending pending{id, {}, 0, nullptr};
    try {
        QPDFObjectHandle object = document.getObject(id);
        if (!object.isStream())
            return pending;
        auto job = read_image_job(object, settle_colours(object, document, profiles));
        bound_idle_profiles(profiles);
        if (!job)
            return pending;
        pending.estimate = work_memory_estimate(*job);
        if (job->colour)
            pending.profile = job->colour->icc_profile;
        auto promise = std::make_shared<std::promise<WorkResult>>();
        pending.result = promise->get_future();
        pool.submit([promise, job = std::make_shared<ImageJob>(std::move(*job)), options] {
            try {
                promise->set_value(reencode_image(std::move(*job), options));
            } catch (...) {
                // Out of memory, even a failure's text may not be had: the exception itself
                // goes to the job thread, which takes it as this image's failure.
                promise->set_exception(std::current_exception());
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
    std::string failure;  // the work could not be run at all
};

LoopOutcome recompress_candidates(QPDF& document, const std::vector<QPDFObjGen>& candidates,
                                  const RecompressOptions& options, const PresetContext& context) {
    const auto total = static_cast<std::uint32_t>(candidates.size());
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t lookahead = 2 * std::size_t{threads} + 1;
    LoopOutcome outcome;
    if (candidates.empty())
        return outcome;
    std::deque<Pending> pending;
    // Declared after pending: the pool stops before the futures go.
    auto started = ImageWorkerPool::start(threads);
    if (!started) {
        outcome.failure = started.error();
        return outcome;
    }
    ImageWorkerPool* pool = started->get();
    ProfileCache profiles;
    InFlight in_flight;
    std::size_t next = 0;

    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (context.cancel.cancelled()) {
            outcome.cancelled = true;
            return outcome;
        }
        while (next < candidates.size() && pending.size() < lookahead &&
               (pending.empty() || in_flight.bytes() < in_flight_budget)) {
            pending.push_back(start_work(document, candidates[next++], profiles, options, *pool));
            in_flight.add(pending.back());
        }
        Pending current = std::move(pending.front());
        pending.pop_front();
        in_flight.remove(current);
        if (current.result.valid()) {
            try {
                WorkResult image = current.result.get();
                if (image) {
                    replace_image(document.getObject(current.id), *image);
                    ++outcome.counts.imagesProcessed;
                    if (image->gray)
                        ++outcome.counts.imagesConvertedToGrayscale;
                }
            } catch (...) {
                // The work or the replacement failed: the image stays as it was; the job goes on.
            }
        }
        emit_compress_progress(context.app,
                               {loop_percent(outcome.counts.imagesProcessed, total, context.h),
                                outcome.counts.imagesProcessed, total});
    }
    return outcome;
}

}  // namespace

Result<PresetCounts> recompress_images(const PresetContext& context, InputDocument& input,
                                       std::uint8_t quality, double dpi) {
    const CompressSettings& settings = context.settings;
    emit_compress_progress(context.app, {0, 0, 0});

    // The intermediate document stays in memory: no file beside the output, and one read.
    if (!input.pdf)
        return fail(input.load_failure);
    try {
        // Before the pre-pass writes them as the integers QPDF took them for.
        mend_reference_objects(*input.pdf,
                               std::string_view(input.bytes.data(), input.bytes.size()));
    } catch (...) {
        // The document stays as QPDF read it.
    }
    auto intermediate = qpdf_prepass_to_memory(*input.pdf, [&input] { input = {}; });
    if (!intermediate)
        return fail(intermediate.error());

    auto loaded = qpdf_read_memory(*intermediate, settings.outputPath);
    if (!loaded)
        return fail("Failed to open optimized PDF: " + loaded.error());
    std::unique_ptr<QPDF> document = std::move(*loaded);

    std::vector<QPDFObjGen> candidates;
    std::uint32_t pages = 0;
    try {
        pages = page_tree_count(*document);
        candidates = collect_candidates(*document);
    } catch (...) {
        candidates.clear();  // a document whose object table cannot be listed has no images
    }
    const auto total = static_cast<std::uint32_t>(candidates.size());
    emit_compress_progress(context.app, {5 * context.h / 100, 0, total});

    const RecompressOptions options{quality, dpi, settings.forceGrayscale, settings.autoGrayscale};
    const LoopOutcome outcome = recompress_candidates(*document, candidates, options, context);
    if (outcome.cancelled) {
        // The output is written only by the final pass, so a file there now is not this
        // job's: it may be the user's own and stays.
        return fail(compression_cancelled_text);
    }
    if (!outcome.failure.empty())
        return fail(outcome.failure);

    // The intermediate goes before the output is read back, so the two are never both held.
    Status written =
        qpdf_final_pass_to_file(*document, settings.outputPath, pages, settings.inputPath, [&] {
            document.reset();  // it reads from the bytes
            *intermediate = std::string();
        });
    if (!written)
        return fail(written.error());
    return outcome.counts;
}

Result<PresetCounts> recompress_images(const PresetContext& context, std::uint8_t quality,
                                       double dpi) {
    InputDocument input = read_input_document(context.settings.inputPath);
    return recompress_images(context, input, quality, dpi);
}

}  // namespace velloma
