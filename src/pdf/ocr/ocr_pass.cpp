#include "pdf/ocr/ocr_pass.h"

#include <qpdf/QPDF.hh>

#include <fmt/format.h>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ocr/new_file.h"
#include "ocr/ocr_page_helpers.h"
#include "ocr/ocr_runner.h"
#include "ocr/ocr_text_layer.h"
#include "pdf/content/page_tree.h"
#include "pdf/job/preset_context.h"
#include "pdf/job/progress.h"
#include "pdf/ocr/ocr_document_save.h"
#include "pdf/ocr/ocr_page_image.h"
#include "pdf/ocr/ocr_page_layer.h"
#include "pdf/ocr/ocr_pages_folder.h"
#include "pdf/pdfium/pdfium_document.h"
#include "pdf/qpdf_failure.h"
#include "pdf/raster/rendering_copy.h"
#include "platform/file_metadata.h"

namespace velloma {

namespace {

namespace fs = std::filesystem;

constexpr double ocr_progress_start = 70;
constexpr std::chrono::milliseconds cancel_poll{100};

// Ends the pass: nothing saved, no further event; the job answers the text.
struct PassFailure {
    std::string text;
};

// What a page's background work answers: a failure that ends the pass (the page image could
// not be written), or the recogniser's answer.
struct Recognition {
    std::optional<PassFailure> failure;
    Result<std::vector<OcrBlock>> words = std::vector<OcrBlock>{};
};

// Pages rendered ahead of a free recogniser: the renderer (one page at a time, under the
// library's lock) keeps going while every recogniser is busy, so the next page's image is
// ready the moment one ends. Their pixels are gone by then: only the image file waits.
constexpr unsigned pages_rendered_ahead = 3;

// Shared between the pass's thread and its workers: running recognisers, pages waiting for
// one, pixels held. Recognisers are handed out in page order.
class WorkBudget {
  public:
    WorkBudget(unsigned recognisers, std::uint64_t pixel_bytes)
        : recognisers_(recognisers), pixel_bytes_(pixel_bytes) {}

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
    std::condition_variable_any& changed() { return changed_; }

    unsigned recognisers() const { return recognisers_; }
    // Whether another page may be rendered: every page started is running or among the few
    // waiting for a recogniser.
    bool page_may_start() const { return waiting_ < pages_rendered_ahead; }
    bool pixels_fit(std::uint64_t bytes) const {
        return held_ == 0 || held_ + bytes <= pixel_bytes_;
    }
    void hold_pixels(std::uint64_t bytes) { held_ += bytes; }
    void release_pixels(std::uint64_t bytes) {
        {
            std::lock_guard guard(mutex_);
            held_ -= bytes;
        }
        changed_.notify_all();
    }
    // A rendered page queues for a recogniser; answers its place in the queue.
    std::uint64_t queue_page() {
        ++waiting_;
        return queued_++;
    }
    // Waits for the page's turn and a free recogniser; false when stopped first.
    bool take_recogniser(std::uint64_t place, std::stop_token stop) {
        auto guard = lock();
        if (!changed_.wait(guard, stop,
                           [&] { return running_ < recognisers_ && served_ == place; }))
            return false;
        ++running_;
        --waiting_;
        ++served_;
        guard.unlock();
        changed_.notify_all();
        return true;
    }
    void release_recogniser() {
        {
            std::lock_guard guard(mutex_);
            --running_;
        }
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    unsigned recognisers_;
    std::uint64_t pixel_bytes_;
    unsigned running_ = 0;
    unsigned waiting_ = 0;
    std::uint64_t queued_ = 0, served_ = 0;
    std::uint64_t held_ = 0;
};

// One page of the page list in its way to being committed.
struct PageEntry {
    std::uint32_t number = 0;
    QPDFObjGen id;
    // failed ends the pass; page_error costs only this page.
    enum class Kind { has_text, failed, page_error, recognising } kind = Kind::has_text;
    PassFailure failure;
    // Recognising: filled by the worker under the budget's lock.
    std::shared_ptr<std::optional<Recognition>> result;
    std::jthread worker;  // a discarded page's worker is stopped and joined
};

// The page's image file written, then its recognition once a recogniser is free.
Recognition recognise_page(PixelImage rendered, double dpi, std::uint64_t pixel_bytes,
                           std::uint64_t place, WorkBudget& budget, const fs::path& image_path,
                           const OcrPassOptions& options, std::stop_token stop) {
    Status written = [&]() -> Status {
        auto png = ocr_page_png(std::move(rendered), dpi);
        budget.release_pixels(pixel_bytes);
        if (!png)
            return fail(png.error());
        return write_new_file(image_path,
                              {reinterpret_cast<const char*>(png->data()), png->size()});
    }();
    Recognition recognition;
    // Even a page without an image takes its turn, so the pages after it get theirs.
    if (budget.take_recogniser(place, stop)) {
        if (written) {
            recognition.words = run_ocr_script(options.recogniser, image_path,
                                               {options.time_limit, std::move(stop)});
        } else {
            recognition.failure =
                PassFailure{fmt::format("OCR: save image failed: {}", written.error())};
        }
        budget.release_recogniser();
    }
    if (written) {
        std::error_code ec;
        fs::remove(image_path, ec);
    }
    return recognition;
}

class OcrPass {
  public:
    OcrPass(const std::string& output_path, EventEmitter& app, const CancelToken& cancel,
            const OcrPassOptions& options)
        : output_path_(output_path),
          app_(app),
          cancel_(cancel),
          options_(options),
          budget_(options.concurrency > 0 ? options.concurrency
                                          : std::max(1u, std::thread::hardware_concurrency()),
                  options.pixel_budget) {}

    ~OcrPass() { discard_pending(); }

    std::optional<PassFailure> run() {
        if (auto failure = set_up())
            return failure;
        emit(ocr_progress_start);
        if (auto failure = page_loop())
            return failure;
        discard_pending();
        pages_folder_.reset();
        // Pages failing one by one cost only themselves, but when every page that needed
        // recognition failed the file has no text layer at all, which the answer must say.
        if (recognised_ == 0 && first_page_error_)
            return PassFailure{fmt::format("OCR: no page could be recognised (page {}: {})",
                                           first_page_error_->first, first_page_error_->second)};
        if (modified_) {
            document_.reset();  // PDFium's hold on the file is no longer needed
            attacher_->finish();
            if (auto saved = save_ocr_document(*pdf_, output_path_, read_); !saved)
                return PassFailure{fmt::format("OCR: failed to save PDF: {}", saved.error())};
            saved_layers_ = attached_;
        }
        emit(100);
        return std::nullopt;
    }

    std::uint32_t saved_layers() const { return saved_layers_; }
    std::uint32_t page_count() const { return static_cast<std::uint32_t>(pages_.size()); }

  private:
    std::optional<PassFailure> set_up() {
        auto library = pdfium_instance();
        if (!library)
            return PassFailure{library.error()};
        // The save replaces only this file: one written there since is left alone.
        auto read = platform::file_metadata(output_path_);
        if (!read)
            return PassFailure{fmt::format("OCR: cannot open PDF: {}", read.error())};
        read_ = *read;
        auto document = PdfiumDocument::open(**library, output_path_);
        if (!document)
            return PassFailure{fmt::format("OCR: cannot open PDF: {}", document.error())};
        document_ = std::move(*document);
        page_count_ = document_->page_count();

        pdf_ = std::make_unique<QPDF>();
        try {
            pdf_->setSuppressWarnings(true);
            pdf_->processFile(output_path_.c_str());
            // A copied input's tree has not been read by the job.
            auto mended = prepare_page_tree(*pdf_);
            if (!mended)
                return PassFailure{fmt::format("OCR: cannot load PDF: {}", mended.error())};
            auto walked = page_tree_pages(*pdf_);
            if (walked && (*mended || !walked->plain)) {
                if (auto drawn = draw_flattened(**library); !drawn)
                    return PassFailure{fmt::format("OCR: cannot open PDF: {}", drawn.error())};
                walked = page_tree_pages(*pdf_);
            }
            if (!walked)
                return PassFailure{fmt::format("OCR: cannot load PDF: {}", walked.error())};
            for (const QPDFObjectHandle& page : walked->pages)
                pages_.push_back(page.getObjGen());
            attacher_.emplace(*pdf_);
        } catch (...) {
            return PassFailure{
                fmt::format("OCR: cannot load PDF: {}", current_qpdf_failure().text())};
        }
        // A failure here only matters once a page image has to be written.
        if (auto folder = OcrPagesFolder::create()) {
            pages_folder_.emplace(std::move(*folder));
        } else {
            folder_error_ = folder.error();
        }
        return std::nullopt;
    }

    // A tree the renderer may walk otherwise than the engine is drawn from a copy in which it
    // is flattened; the document the layers go to is flattened alike.
    Status draw_flattened(const PdfiumLibrary& library) {
        if (auto flattened = flatten_page_tree(*pdf_); !flattened)
            return flattened;
        auto written = RenderingCopy::write(*pdf_);
        if (!written)
            return fail(written.error());
        document_.reset();
        copy_ = std::move(*written);
        auto reopened = copy_->open(library);
        if (!reopened)
            return fail(reopened.error());
        document_ = std::move(*reopened);
        page_count_ = document_->page_count();
        return {};
    }

    // Pages are prepared in order (PDFium and QPDF on this thread) while their recognisers
    // run in parallel; results are committed strictly in page order, so events, error lines
    // and the first failure come out exactly as one page after another would give them.
    std::optional<PassFailure> page_loop() {
        std::size_t next = 0;
        bool producing = true;
        for (;;) {
            while (!pending_.empty() && ready(pending_.front())) {
                PageEntry entry = std::move(pending_.front());
                pending_.pop_front();
                if (cancel_.cancelled())
                    return std::nullopt;  // as if the list had ended
                if (auto failure = commit(entry))
                    return failure;
            }
            producing = producing && next < pages_.size() && !cancel_.cancelled();
            if (producing && can_start()) {
                producing = prepare(static_cast<std::uint32_t>(next + 1), pages_[next]);
                ++next;
                continue;
            }
            if (!producing && pending_.empty())
                return std::nullopt;
            if (cancel_.cancelled())
                return std::nullopt;
            // The cancel flag raises no signal, so the wait wakes now and then to read it.
            auto lock = budget_.lock();
            budget_.changed().wait_for(lock, cancel_poll, [&] {
                return (!pending_.empty() && ready_locked(pending_.front())) ||
                       (producing && startable_locked());
            });
        }
    }

    bool can_start() {
        auto lock = budget_.lock();
        return startable_locked();
    }
    // Finished results wait behind a slow page; their number is bounded too.
    bool startable_locked() const {
        return budget_.page_may_start() && pending_.size() < 4 * std::size_t{budget_.recognisers()};
    }
    bool ready(const PageEntry& entry) {
        auto lock = budget_.lock();
        return ready_locked(entry);
    }
    static bool ready_locked(const PageEntry& entry) {
        return entry.kind != PageEntry::Kind::recognising || entry.result->has_value();
    }

    // Queues one page; answers false once nothing after it may be started (a failure).
    bool prepare(std::uint32_t number, QPDFObjGen id) {
        if (std::int64_t{number} - 1 >= std::int64_t{page_count_})
            return true;  // PDFium lacks it
        PageEntry entry;
        entry.number = number;
        entry.id = id;
        if (has_text(id)) {
            pending_.push_back(std::move(entry));
            return true;
        }
        auto failed = [&](std::string text) {
            entry.kind = PageEntry::Kind::failed;
            entry.failure = PassFailure{std::move(text)};
            pending_.push_back(std::move(entry));
            return false;
        };
        // A page that cannot be drawn costs only its own layer.
        auto page_error = [&](std::string text) {
            entry.kind = PageEntry::Kind::page_error;
            entry.failure = PassFailure{std::move(text)};
            pending_.push_back(std::move(entry));
            return true;
        };
        auto page = document_->load_page(number - 1);
        if (!page)
            return page_error(fmt::format("get page failed: {}", page.error()));
        const double dpi = ocr_render_dpi(page->width(), page->height());
        const std::int32_t width = render_extent(page->width(), dpi);
        const std::int32_t height = render_extent(page->height(), dpi);
        const std::uint64_t bytes = pixel_bytes(static_cast<std::uint32_t>(std::max(width, 0)),
                                                static_cast<std::uint32_t>(std::max(height, 0)), 4);
        {
            auto lock = budget_.lock();
            budget_.changed().wait(lock, [&] { return budget_.pixels_fit(bytes); });
            budget_.hold_pixels(bytes);
        }
        auto rendered =
            page->render(width, height, RenderLimits{cancel_, options_.render_time_limit});
        if (!rendered) {
            budget_.release_pixels(bytes);
            switch (rendered.error().stage) {
                case RenderFailure::Stage::cancelled:
                    return false;  // the commit loop sees the cancel
                case RenderFailure::Stage::render:
                    return page_error(fmt::format("render failed: {}", rendered.error().message));
                case RenderFailure::Stage::decode:
                    break;
            }
            return page_error(fmt::format("decode bitmap failed: {}", rendered.error().message));
        }
        if (!pages_folder_) {
            budget_.release_pixels(bytes);
            return failed(fmt::format("OCR: save image failed: {}", folder_error_));
        }
        entry.kind = PageEntry::Kind::recognising;
        entry.result = std::make_shared<std::optional<Recognition>>();
        const fs::path image_path = pages_folder_->path() / fmt::format("page_{}.png", number);
        std::uint64_t place;
        {
            auto lock = budget_.lock();
            place = budget_.queue_page();
        }
        entry.worker = std::jthread([this, image = std::move(*rendered), dpi, bytes, place,
                                     image_path,
                                     result = entry.result](std::stop_token stop) mutable {
            Recognition recognition = recognise_page(std::move(image), dpi, bytes, place, budget_,
                                                     image_path, options_, std::move(stop));
            {
                auto lock = budget_.lock();
                *result = std::move(recognition);
            }
            budget_.changed().notify_all();
        });
        pending_.push_back(std::move(entry));
        return true;
    }

    bool has_text(QPDFObjGen id) {
        try {
            return page_has_text(*pdf_, id);
        } catch (...) {
            return false;  // an object QPDF cannot read shows no text
        }
    }

    std::optional<PassFailure> commit(PageEntry& entry) {
        switch (entry.kind) {
            case PageEntry::Kind::has_text:
                count_page();
                return std::nullopt;
            case PageEntry::Kind::failed:
                return entry.failure;
            case PageEntry::Kind::page_error:
                report_page_error(entry.number, entry.failure.text);
                return std::nullopt;
            case PageEntry::Kind::recognising:
                break;
        }
        entry.worker.join();
        Recognition& recognition = **entry.result;
        if (recognition.failure)
            return recognition.failure;
        if (!recognition.words) {
            report_page_error(entry.number, recognition.words.error());
            return std::nullopt;
        }
        ++recognised_;
        if (recognition.words->empty())
            return std::nullopt;
        try {
            if (!attacher_->attach(entry.id, *recognition.words))
                return std::nullopt;
        } catch (...) {
            return PassFailure{
                fmt::format("OCR: get page failed: {}", current_qpdf_failure().text())};
        }
        modified_ = true;
        ++attached_;
        count_page();
        return std::nullopt;
    }

    void report_page_error(std::uint32_t number, const std::string& text) {
        std::fputs(fmt::format("[OCR] Page {} error: {}\n", number, text).c_str(), stderr);
        if (!first_page_error_)
            first_page_error_.emplace(number, text);
    }

    void count_page() {
        ++counted_;
        emit(static_cast<double>(counted_) / static_cast<double>(pages_.size()) * 100 * 0.3 +
             ocr_progress_start);
    }

    void emit(double percent) { emit_compress_progress(app_, CompressProgress{percent, 0, 0}); }

    // Work started past a cancel or a failure: its recognisers are ended, its results dropped.
    void discard_pending() {
        for (PageEntry& entry : pending_)
            entry.worker.request_stop();
        pending_.clear();
    }

    const std::string& output_path_;
    EventEmitter& app_;
    const CancelToken& cancel_;
    const OcrPassOptions& options_;
    WorkBudget budget_;

    platform::FileMetadata read_;
    std::optional<RenderingCopy> copy_;  // declared before the document reading it
    std::unique_ptr<PdfiumDocument> document_;
    std::uint32_t page_count_ = 0;
    std::unique_ptr<QPDF> pdf_;
    std::vector<QPDFObjGen> pages_;
    std::optional<OcrPagesFolder> pages_folder_;
    std::string folder_error_;
    std::deque<PageEntry> pending_;
    std::uint32_t counted_ = 0;
    std::uint32_t recognised_ = 0;  // pages whose recognition ran to the end, words or none
    std::optional<std::pair<std::uint32_t, std::string>> first_page_error_;
    bool modified_ = false;
    std::uint32_t attached_ = 0;
    std::uint32_t saved_layers_ = 0;  // attached_ once the document was saved
    std::optional<OcrLayerAttacher> attacher_;
};

}  // namespace

OcrPassOutcome run_ocr_pass(const std::string& output_path, EventEmitter& app,
                            const CancelToken& cancel, const OcrPassOptions& options) {
    OcrPassOutcome outcome;
    std::optional<PassFailure> failure;
    try {
        OcrPass pass(output_path, app, cancel, options);
        failure = pass.run();
        outcome.pages = pass.page_count();
        if (!failure)
            outcome.layered_pages = pass.saved_layers();
    } catch (const std::exception& error) {
        // The preset's output is still there: the job answers it with this reason.
        failure = PassFailure{fmt::format("OCR: {}", error.what())};
    }
    if (failure) {
        std::fputs(fmt::format("[OCR] Error: {}\n", failure->text).c_str(), stderr);
        outcome.failure = std::move(failure->text);
    }
    return outcome;
}

OcrPassOutcome run_ocr_pass(const std::string& output_path, EventEmitter& app,
                            const CancelToken& cancel) {
    return run_ocr_pass(output_path, app, cancel, OcrPassOptions{});
}

}  // namespace velloma
