#include "pdf/raster/rasterise_document.h"

#include <fmt/format.h>
#include <qpdf/QPDF.hh>

#include <algorithm>
#include <deque>
#include <exception>
#include <future>
#include <optional>
#include <system_error>
#include <thread>

#include "pdf/content/page_tree.h"
#include "pdf/images/codecs/image_codecs.h"
#include "pdf/job/compress_job.h"
#include "pdf/job/progress.h"
#include "pdf/job/structural_passes.h"
#include "pdf/pdfium/pdfium_document.h"
#include "pdf/raster/profiled_images.h"
#include "pdf/raster/rasterised_pdf.h"
#include "pdf/raster/rendering_copy.h"
#include "platform/free_memory.h"

namespace velloma {

namespace {

// Pages rendered but not yet encoded are held back within these bounds.
constexpr std::size_t max_pages_in_flight = 4;
constexpr std::uint64_t max_bytes_in_flight = 256ull << 20;

struct RenderedPage {
    PixelImage image;
    float width_points = 0, height_points = 0;
};

// An encoded page, and the rendered bitmap's memory handed back for the next render.
struct EncodedPage {
    Result<RasterisedPage> page;
    std::vector<std::uint8_t> spare;
};

std::string encode_failure_text(std::uint32_t number, std::string_view why) {
    return fmt::format("Failed to encode page {} as JPEG: {}", number, why);
}

std::string render_failure_text(std::uint32_t number, const RenderFailure& failure) {
    const char* what = failure.stage == RenderFailure::Stage::decode
                           ? "Failed to decode bitmap for page {}: {}"
                           : "Failed to render page {}: {}";
    return fmt::format(fmt::runtime(what), number, failure.message);
}

EncodedPage encode_page(RenderedPage rendered, std::uint32_t number, bool gray,
                        std::uint8_t quality) noexcept {
    auto failure = [number](std::string_view why) {
        return fail(encode_failure_text(number, why));
    };
    EncodedPage encoded{failure("not encoded"), {}};
    try {
        // Converted in place: the bitmap's memory goes back for reuse once encoded.
        PixelImage pixels = to_rgb8(std::move(rendered.image));
        if (gray)
            pixels = to_gray8(std::move(pixels));
        auto jpeg = encode_jpeg(pixels, quality);
        encoded.spare = std::move(pixels.data);
        if (!jpeg) {
            encoded.page = failure(jpeg.error());
            return encoded;
        }
        encoded.page =
            RasterisedPage{std::move(*jpeg),      pixels.width,          pixels.height, gray,
                           rendered.width_points, rendered.height_points};
    } catch (const std::exception& error) {
        encoded.page = failure(error.what());
    }
    return encoded;
}

// Rendering is serial, but the JPEG of page k is encoded on a worker while page k + 1 is
// rendered. Pages are added and reported strictly in order, so the outcome, events and the
// first failing page are exactly those of a serial run.
class PagePipeline {
  public:
    PagePipeline(const PresetContext& context, RasterisedPdf& pdf, std::uint32_t page_count)
        : context_(context), pdf_(pdf), page_count_(page_count) {}

    std::uint32_t pages_done() const { return done_; }

    // Memory of an earlier bitmap, so a page's render neither allocates nor faults it in.
    std::vector<std::uint8_t> take_spare() {
        if (spares_.empty())
            return {};
        auto spare = std::move(spares_.back());
        spares_.pop_back();
        return spare;
    }

    Status submit(RenderedPage page, std::uint32_t number, bool gray, std::uint8_t quality) {
        const std::uint64_t bytes = page.image.data.size();
        auto work = [page = std::move(page), number, gray, quality]() mutable {
            return std::make_unique<EncodedPage>(
                encode_page(std::move(page), number, gray, quality));
        };
        std::future<BoxedPage> future;
        try {
            future = std::async(std::launch::async, std::move(work));
        } catch (const std::system_error&) {
            future = std::async(std::launch::deferred, std::move(work));  // no thread to spare
        }
        return queue(std::move(future), bytes);
    }

    // A page encoded on this thread already (drawn in bands).
    Status submit_encoded(Result<RasterisedPage> page) {
        std::promise<BoxedPage> done;
        done.set_value(std::make_unique<EncodedPage>(EncodedPage{std::move(page), {}}));
        return queue(done.get_future(), 0);
    }

    // Waits for every page still being encoded.
    Status finish_all() {
        while (!pending_.empty()) {
            if (auto finished = finish_next(); !finished)
                return finished;
        }
        return {};
    }

  private:
    // Boxed: g++ 12 warns falsely about an expected stored directly in a future.
    using BoxedPage = std::unique_ptr<EncodedPage>;
    struct Pending {
        std::future<BoxedPage> future;
        std::uint64_t bytes;
    };

    Status queue(std::future<BoxedPage> future, std::uint64_t bytes) {
        pending_.push_back({std::move(future), bytes});
        bytes_in_flight_ += bytes;
        while (!pending_.empty() &&
               (pending_.size() > max_pages_in_flight || bytes_in_flight_ > max_bytes_in_flight ||
                pending_.front().future.wait_for(std::chrono::seconds(0)) ==
                    std::future_status::ready)) {
            if (auto finished = finish_next(); !finished)
                return finished;
        }
        return {};
    }

    Status finish_next() {
        Pending next = std::move(pending_.front());
        pending_.pop_front();
        bytes_in_flight_ -= next.bytes;
        auto encoded = next.future.get();
        if (spares_.size() <= max_pages_in_flight && !encoded->spare.empty())
            spares_.push_back(std::move(encoded->spare));
        auto& page = encoded->page;
        if (!page) {
            pending_.clear();  // waits for the later pages' workers; their work is dropped
            return fail(page.error());
        }
        pdf_.add_page(*page);
        ++done_;
        emit_compress_progress(
            context_.app,
            {static_cast<double>(done_) / page_count_ * 90 * context_.h / 100, done_, page_count_});
        return {};
    }

    const PresetContext& context_;
    RasterisedPdf& pdf_;
    std::uint32_t page_count_;
    std::uint32_t done_ = 0;
    std::deque<Pending> pending_;
    std::uint64_t bytes_in_flight_ = 0;
    std::vector<std::vector<std::uint8_t>> spares_;
};

// A page too large for one bitmap: drawn band by band, each band's rows handed straight to
// the JPEG encoder, so memory stays at about one band whatever the page's size.
std::expected<RasterisedPage, std::string> rasterise_in_bands(
    const PdfiumPage& page, std::int32_t width, std::int32_t height, std::uint32_t number,
    bool gray, std::uint8_t quality, const RenderLimits& render_limits, std::uint64_t band_bytes) {
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    auto encoder = JpegRowEncoder::start(w, h, gray, quality);
    if (!encoder)
        return std::unexpected(encode_failure_text(number, encoder.error()));
    const std::uint64_t row_bytes = std::uint64_t{w} * 4;
    const auto band_rows =
        static_cast<std::uint32_t>(std::clamp<std::uint64_t>(band_bytes / row_bytes, 1, h));
    std::vector<std::uint8_t> memory;
    for (std::uint32_t top = 0; top < h; top += band_rows) {
        PixelImage band{w, std::min(band_rows, h - top), PixelLayout::RgbAlpha8, std::move(memory)};
        band.data.resize(pixel_bytes(band.width, band.height, 4));
        if (auto drawn = page.render_rows(width, height, static_cast<std::int32_t>(top), band,
                                          render_limits);
            !drawn)
            return std::unexpected(render_failure_text(number, drawn.error()));
        // The same conversions as a page drawn in one piece, so the pixels are the same too.
        PixelImage rows = to_rgb8(std::move(band));
        if (gray)
            rows = to_gray8(std::move(rows));
        if (auto written = (*encoder)->write_rows(rows); !written)
            return std::unexpected(encode_failure_text(number, written.error()));
        memory = std::move(rows.data);
    }
    auto jpeg = (*encoder)->finish();
    if (!jpeg)
        return std::unexpected(encode_failure_text(number, jpeg.error()));
    return RasterisedPage{std::move(*jpeg), w, h, gray, page.width(), page.height()};
}

// The renderer draws the input's bytes where it finds the pages the engine walks and draws
// their colours. Otherwise it draws a copy in which the page tree is flattened and the images
// under ICC profiles it would draw as device colours are converted.
Result<std::optional<RenderingCopy>> copy_for_rendering(InputDocument& input,
                                                        const PageList& pages) {
    const bool flatten = !pages.plain || input.page_tree_mended;
    std::vector<QPDFObjectHandle> flattened_pages;
    if (flatten) {
        if (auto flattened = flatten_page_tree(*input.pdf); !flattened)
            return fail(flattened.error());
        auto walked = page_tree_pages(*input.pdf);
        if (!walked)
            return fail(walked.error());
        flattened_pages = std::move(walked->pages);
    }
    if (convert_profiled_images(*input.pdf, flatten ? flattened_pages : pages.pages) == 0 &&
        !flatten)
        return std::optional<RenderingCopy>();
    auto written = RenderingCopy::write(*input.pdf);
    if (!written)
        return fail(written.error());
    return std::optional<RenderingCopy>(std::move(*written));
}

// The renderer reads the bytes the job read, or a copy made from them, so a file cut or
// changed while the pages are drawn cannot give blank pages; a file the object model cannot
// read is refused as the other presets refuse it. The object model is done with the document
// before the renderer opens it: both hold most of a long document's objects.
Result<PresetCounts> rasterise(const PresetContext& context, InputDocument& input,
                               std::uint8_t quality, double dpi, const RasteriseLimits& limits) {
    const auto& settings = context.settings;
    auto library =
        limits.library ? Result<const PdfiumLibrary*>(limits.library) : pdfium_instance();
    if (!library)
        return fail(library.error());
    if (!input.read_failure.empty())
        return fail("Could not open PDF for rasterization: " + input.read_failure);
    std::optional<RenderingCopy> copy;  // declared before the document reading it
    std::uint32_t page_count = 0;
    if (input.pdf) {
        auto pages = page_tree_pages(*input.pdf);
        if (!pages)
            return fail(pages.error());
        page_count = static_cast<std::uint32_t>(pages->pages.size());
        // An empty document is no answer.
        if (page_count == 0)
            return fail(no_pages_text);
        auto made = copy_for_rendering(input, *pages);
        if (!made)
            return fail("Could not prepare PDF for rasterization: " + made.error());
        copy = std::move(*made);
        pages->pages.clear();
        input.pdf.reset();
        platform::return_free_memory();  // the renderer would not reuse most of it
    }
    auto document = copy ? copy->open(**library)
                         : PdfiumDocument::open_bytes(
                               **library, std::string_view(input.bytes.data(), input.bytes.size()));
    if (!document)
        return fail("Could not open PDF for rasterization: " + document.error());
    if (page_count == 0)
        return fail(input.load_failure);
    if (copy)
        input = {};  // one copy of the document is held at a time
    const std::uint32_t reachable = (*document)->page_count();
    emit_compress_progress(context.app, {0, 0, page_count});

    auto pdf = std::make_unique<RasterisedPdf>();
    PagePipeline pipeline(context, *pdf, page_count);
    // A page failure ends the preset, but an earlier page's own failure comes first.
    auto first_failure = [&](std::string text) {
        if (auto earlier = pipeline.finish_all(); !earlier)
            return fail(earlier.error());
        return fail(std::move(text));
    };
    auto cancelled = [&] { return first_failure(compression_cancelled_text); };
    for (std::uint32_t index = 0; index < page_count; ++index) {
        const std::uint32_t number = index + 1;
        // Nothing has been written to the output yet: a file there is not this job's.
        if (context.cancel.cancelled())
            return cancelled();
        if (index >= reachable)
            return first_failure(fmt::format(
                "Failed to render page {}: the renderer finds only {} of the document's {} pages",
                number, reachable, page_count));
        auto page = (*document)->load_page(index);
        if (!page)
            return first_failure(fmt::format("Failed to get page {}: {}", number, page.error()));
        const std::int32_t width = render_extent(page->width(), dpi);
        const std::int32_t height = render_extent(page->height(), dpi);
        const RenderLimits render_limits{context.cancel, limits.page_time_limit};
        const bool gray = settings.forceGrayscale;
        const std::uint64_t bytes = pixel_bytes(static_cast<std::uint32_t>(std::max(width, 0)),
                                                static_cast<std::uint32_t>(std::max(height, 0)), 4);
        Status submitted;
        if (bytes > limits.one_piece_bytes) {
            auto encoded = rasterise_in_bands(*page, width, height, number, gray, quality,
                                              render_limits, limits.band_bytes);
            if (!encoded && context.cancel.cancelled())
                return cancelled();
            submitted = pipeline.submit_encoded(
                encoded ? Result<RasterisedPage>(std::move(*encoded)) : fail(encoded.error()));
        } else {
            auto image = page->render(width, height, render_limits, pipeline.take_spare());
            if (!image) {
                if (image.error().stage == RenderFailure::Stage::cancelled)
                    return cancelled();
                return first_failure(render_failure_text(number, image.error()));
            }
            RenderedPage rendered{std::move(*image), page->width(), page->height()};
            submitted = pipeline.submit(std::move(rendered), number, gray, quality);
        }
        if (!submitted)
            return fail(submitted.error());
    }
    if (auto finished = pipeline.finish_all(); !finished)
        return fail(finished.error());
    document->reset();  // the renderer's caches are not needed for writing, nor the input
    copy.reset();
    input = {};

    // The built document goes to the final pass in memory: no intermediate file.
    if (auto completed = pdf->complete(); !completed)
        return fail("Failed to save rasterized PDF: " + completed.error());
    const std::uint32_t done = pipeline.pages_done();
    emit_compress_progress(context.app, {95 * context.h / 100, done, page_count});

    auto written =
        qpdf_final_pass_to_file(pdf->document(), settings.outputPath, done, settings.inputPath);
    pdf.reset();
    if (!written)
        return fail(written.error());
    emit_compress_progress(context.app, {context.h * 100 / 100, done, page_count});
    return PresetCounts{done, 0};
}

}  // namespace

Result<PresetCounts> rasterise_document(const PresetContext& context, InputDocument& input,
                                        std::uint8_t quality, double dpi,
                                        const RasteriseLimits& limits) {
    try {
        return rasterise(context, input, quality, dpi, limits);
    } catch (const std::exception& error) {
        return fail(fmt::format("Page rasterising failed: {}", error.what()));
    }
}

Result<PresetCounts> rasterise_document(const PresetContext& context, std::uint8_t quality,
                                        double dpi, const RasteriseLimits& limits) {
    InputDocument input = read_input_document(context.settings.inputPath);
    return rasterise_document(context, input, quality, dpi, limits);
}

Result<PresetCounts> rasterise_document(const PresetContext& context, InputDocument& input,
                                        std::uint8_t quality, double dpi) {
    return rasterise_document(context, input, quality, dpi, RasteriseLimits{});
}

}  // namespace velloma
