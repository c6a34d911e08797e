/*
 * Opens a PDF through PDFium from a path, from bytes held elsewhere, or from a spill file, each
 * time giving PDFium a positioned-read callback over state kept inside the heap-allocated
 * document, so the pointer handed to PDFium stays put. Every PDFium call is made while holding the
 * library's lock. Pages keep a pointer to their document and close through it, so a document must
 * outlive its pages. Drawing goes through render_rows, which draws one horizontal band of the page
 * into memory the caller owns; render uses it with the whole page as the band.
 */
#include "pdf/pdfium/pdfium_document.h"

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/error_text.h"
#include "platform/utf8_path.h"

namespace velloma {

namespace {

// Drawing flags: annotations, and pixels stored red, green, blue, alpha.
constexpr int render_flags = pdfium::render_annotations | pdfium::render_reverse_byte_order;

// Maps PDFium's load error code to text; any code not listed here gets a generic message carrying
// the number.
std::string load_error_text(unsigned long code) {
    switch (code) {
        case 2:
            return "file not found or could not be opened";
        case 3:
            return "file not in PDF format or corrupted";
        case 4:
            return "password required or incorrect password";
        case 5:
            return "unsupported security scheme";
        case 6:
            return "page not found or content error";
        default:
            return fmt::format("unknown error (PDFium error {})", code);
    }
}

}  // namespace

// Converts a length in points (72 per inch) to pixels, rounded to nearest; for example, 612 points
// at 150 dpi gives 1275. NaN becomes 0 and out-of-range values clamp to the int32 limits, so
// callers see a size they then reject, not undefined behaviour.
std::int32_t render_extent(float points, double dpi) {
    const double pixels = std::round(static_cast<double>(points) * dpi / 72.0);
    if (std::isnan(pixels))
        return 0;
    if (pixels <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    if (pixels >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    return static_cast<std::int32_t>(pixels);
}

// clear() resets the eof or fail state left by an earlier short read, which would otherwise make
// the seek and read do nothing. The read succeeds only when every requested byte arrived.
int PdfiumDocument::read_block(void* param, unsigned long position, unsigned char* buffer,
                               unsigned long size) {
    auto& file = *static_cast<std::ifstream*>(param);
    file.clear();
    file.seekg(static_cast<std::streamoff>(position));
    file.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(size));
    return file.gcount() == static_cast<std::streamsize>(size) ? 1 : 0;
}

// The length must fit the unsigned long in FileAccess. The stream lives in the document, so the
// callback's param stays valid until PDFium closes the document.
Result<std::unique_ptr<PdfiumDocument>> PdfiumDocument::open(const PdfiumLibrary& library,
                                                             const std::string& path) {
    std::unique_ptr<PdfiumDocument> doc(new PdfiumDocument(library));
    const std::filesystem::path file = platform::path_from_utf8(path);
    std::error_code error;
    const auto length = std::filesystem::file_size(file, error);
    if (error)
        return fail(platform::error_code_text(error));
    if (length > ULONG_MAX)
        return fail("file too large");
    doc->file_.open(file, std::ios::binary);
    if (!doc->file_)
        return fail(std::strerror(errno));
    doc->access_ = {static_cast<unsigned long>(length), &PdfiumDocument::read_block, &doc->file_};
    return load(std::move(doc));
}

// The bounds test avoids computing position + size, which could wrap. For example, with 100 bytes
// held, position 90 and size 20: 20 > 10, so the read fails.
int PdfiumDocument::read_held_block(void* param, unsigned long position, unsigned char* buffer,
                                    unsigned long size) {
    const std::string_view bytes = *static_cast<const std::string_view*>(param);
    if (position > bytes.size() || size > bytes.size() - position)
        return 0;
    std::memcpy(buffer, bytes.data() + position, size);
    return 1;
}

// Only the view is kept, not a copy of the bytes, so the caller's bytes must outlive the document.
// The view itself is stored in the document so that the param pointer has a stable target.
Result<std::unique_ptr<PdfiumDocument>> PdfiumDocument::open_bytes(const PdfiumLibrary& library,
                                                                   std::string_view bytes) {
    std::unique_ptr<PdfiumDocument> doc(new PdfiumDocument(library));
    if (bytes.size() > ULONG_MAX)
        return fail("file too large");
    doc->held_ = bytes;
    doc->access_ = {static_cast<unsigned long>(bytes.size()), &PdfiumDocument::read_held_block,
                    &doc->held_};
    return load(std::move(doc));
}

// The spill file is only referenced; it must outlive the document.
int PdfiumDocument::read_spilled_block(void* param, unsigned long position, unsigned char* buffer,
                                       unsigned long size) {
    const auto& file = *static_cast<const platform::SpillFile*>(param);
    return file.read(position, std::span(buffer, size)) ? 1 : 0;
}

Result<std::unique_ptr<PdfiumDocument>> PdfiumDocument::open_spilled(
    const PdfiumLibrary& library, const platform::SpillFile& file) {
    std::unique_ptr<PdfiumDocument> doc(new PdfiumDocument(library));
    if (file.size() > ULONG_MAX)
        return fail("file too large");
    // The const_cast is needed only because param is void*; read_spilled_block reads through a
    // const reference.
    doc->access_ = {static_cast<unsigned long>(file.size()), &PdfiumDocument::read_spilled_block,
                    const_cast<platform::SpillFile*>(&file)};
    return load(std::move(doc));
}

// The lock is held across both the load and the form setup. On failure, doc is dropped with
// document_ still null, so its destructor closes nothing.
Result<std::unique_ptr<PdfiumDocument>> PdfiumDocument::load(std::unique_ptr<PdfiumDocument> doc) {
    const PdfiumLibrary& library = doc->library_;
    const auto& api = library.api();
    auto lock = library.lock();
    doc->document_ = api.FPDF_LoadCustomDocument(&doc->access_, nullptr);
    if (!doc->document_)
        return fail(load_error_text(api.FPDF_GetLastError()));
    // Form fields are drawn only through a form-fill environment.
    if (api.FPDF_GetFormType(doc->document_) != pdfium::form_type_none)
        doc->form_ = api.FPDFDOC_InitFormFillEnvironment(doc->document_, &doc->form_info_);
    return doc;
}

// The form environment is left before the document it belongs to is closed.
PdfiumDocument::~PdfiumDocument() {
    if (!document_)
        return;
    const auto& api = library_.api();
    auto lock = library_.lock();
    if (form_)
        api.FPDFDOC_ExitFormFillEnvironment(form_);
    api.FPDF_CloseDocument(document_);
}

std::uint32_t PdfiumDocument::page_count() const {
    auto lock = library_.lock();
    const int count = library_.api().FPDF_GetPageCount(document_);
    // A negative count from PDFium is reported as zero pages.
    return count > 0 ? static_cast<std::uint32_t>(count) : 0;
}

Result<PdfiumPage> PdfiumDocument::load_page(std::uint32_t index) const {
    // PDFium takes an int index, so larger indexes are refused before the cast.
    if (index > static_cast<std::uint32_t>(INT_MAX))
        return fail("page index out of range");
    auto lock = library_.lock();
    pdfium::Page page = library_.api().FPDF_LoadPage(document_, static_cast<int>(index));
    if (!page)
        return fail("the page could not be loaded");
    return PdfiumPage(*this, page);
}

// Page sizes in points are read once here, while load_page holds the lock.
PdfiumPage::PdfiumPage(const PdfiumDocument& document, pdfium::Page page)
    : document_(&document), page_(page) {
    // The caller holds the library's lock.
    width_ = document.library_.api().FPDF_GetPageWidthF(page);
    height_ = document.library_.api().FPDF_GetPageHeightF(page);
}

// The source's page_ is cleared, so only one destructor closes the page.
PdfiumPage::PdfiumPage(PdfiumPage&& other) noexcept
    : document_(other.document_), page_(other.page_), width_(other.width_), height_(other.height_) {
    other.page_ = nullptr;
}

PdfiumPage::~PdfiumPage() {
    if (!page_)
        return;
    // The lock is reached through document_, which is one reason the document must outlive the
    // page.
    auto lock = document_->library_.lock();
    document_->library_.api().FPDF_ClosePage(page_);
}

namespace {

// Answers the library's question during a progressive render: stop once the job is cancelled
// or the page's time is up.
struct RenderWatch {
    pdfium::Pause pause;
    const RenderLimits* limits;
    bool cancelled = false;
    bool timed_out = false;

    // pause.user points back at this object, so the watch must stay where it is for as long as the
    // render uses &pause.
    explicit RenderWatch(const RenderLimits& render_limits) : limits(&render_limits) {
        pause.need_to_pause_now = &RenderWatch::need_to_pause_now;
        pause.user = this;
    }
    // Cancellation is checked first, so a cancelled job reports cancellation even if its time is
    // also up. Once set, either flag stays set and every later call asks for a pause.
    static int need_to_pause_now(pdfium::Pause* self) {
        auto& watch = *static_cast<RenderWatch*>(self->user);
        if (watch.limits->cancel.cancelled())
            watch.cancelled = true;
        else if (std::chrono::steady_clock::now() - watch.limits->start >= watch.limits->time_limit)
            watch.timed_out = true;
        return watch.cancelled || watch.timed_out ? 1 : 0;
    }
};

std::unexpected<RenderFailure> render_failure(RenderFailure::Stage stage, std::string message) {
    return std::unexpected(RenderFailure{stage, std::move(message)});
}

}  // namespace

// Bytes are computed in 64 bits before the limit check; for example, 1275x1650 pixels at 4 bytes
// each is 8,415,000 bytes. The storage passed in is reused, so its capacity can carry over between
// pages. The whole page is drawn as one band with top 0.
std::expected<PixelImage, RenderFailure> PdfiumPage::render(
    std::int32_t width, std::int32_t height, const RenderLimits& limits,
    std::vector<std::uint8_t> storage) const {
    using Stage = RenderFailure::Stage;
    if (width <= 0 || height <= 0)
        return render_failure(Stage::render,
                              fmt::format("cannot draw a {}x{} bitmap", width, height));
    const std::uint64_t bytes = pixel_bytes(std::uint64_t(width), std::uint64_t(height), 4);
    if (bytes > render_bitmap_limit)
        return render_failure(Stage::render, page_too_large_text);

    // PDFium draws straight into the image's own memory.
    PixelImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.layout = PixelLayout::RgbAlpha8;
    image.data = std::move(storage);
    image.data.resize(bytes);  // reused memory is not cleared again: the fill covers it
    if (auto drawn = render_rows(width, height, 0, image, limits); !drawn)
        return std::unexpected(std::move(drawn.error()));
    return image;
}

// Draws the page rows top through top + band - 1 into rows, whose height is the band. The checks
// keep top + band within height without overflow; for example, a page 3300 rows tall with a
// 1000-row band accepts top from 0 to 2300. The width limit keeps the stride within int.
std::expected<void, RenderFailure> PdfiumPage::render_rows(std::int32_t width, std::int32_t height,
                                                           std::int32_t top, PixelImage& rows,
                                                           const RenderLimits& limits) const {
    using Stage = RenderFailure::Stage;
    if (width <= 0 || height <= 0)
        return render_failure(Stage::render,
                              fmt::format("cannot draw a {}x{} bitmap", width, height));
    const std::int32_t band = static_cast<std::int32_t>(rows.height);
    if (rows.layout != PixelLayout::RgbAlpha8 || rows.width != static_cast<std::uint32_t>(width) ||
        band <= 0 || top < 0 || top > height - band || width > INT32_MAX / 4 ||
        rows.data.size() < pixel_bytes(rows.width, rows.height, 4))
        return render_failure(Stage::render, "rows outside the page's bitmap");
    const int stride = width * 4;

    const auto& library = document_->library_;
    const auto& api = library.api();
    auto lock = library.lock();
    pdfium::Bitmap bitmap =
        api.FPDFBitmap_CreateEx(width, band, pdfium::bitmap_format_bgra, rows.data.data(), stride);
    if (!bitmap)
        return render_failure(Stage::render,
                              fmt::format("could not create a {}x{} bitmap", width, band));
    // PDFium draws over whatever pixels are already there, so stale pixels in reused memory are
    // covered here first.
    api.FPDFBitmap_FillRect(bitmap, 0, 0, width, band, pdfium::fill_opaque_white);
    // Rows above the band fall outside the bitmap, so the page is drawn shifted up by `top`.
    RenderWatch watch(limits);
    // For example, with top 1000, page row 1000 lands on bitmap row 0, and rows outside the band
    // are clipped.
    int status = api.FPDF_RenderPageBitmap_Start(bitmap, page_, 0, -top, width, height, 0,
                                                 render_flags, &watch.pause);
    while (status == pdfium::render_to_be_continued && !watch.cancelled && !watch.timed_out)
        status = api.FPDF_RenderPage_Continue(page_, &watch.pause);
    // Closing the progressive render is done on every path, including cancellation and timeout.
    api.FPDF_RenderPage_Close(page_);
    // Form fields are drawn only when the page itself finished drawing.
    if (status == pdfium::render_done && document_->form_)
        api.FPDF_FFLDraw(document_->form_, bitmap, page_, 0, -top, width, height, 0, render_flags);

    const int format = api.FPDFBitmap_GetFormat(bitmap);
    // This confirms that PDFium drew into the caller's memory with the requested layout, and it is
    // taken before the bitmap handle is destroyed.
    const bool as_made =
        format == pdfium::bitmap_format_bgra && api.FPDFBitmap_GetWidth(bitmap) == width &&
        api.FPDFBitmap_GetHeight(bitmap) == band && api.FPDFBitmap_GetStride(bitmap) == stride &&
        api.FPDFBitmap_GetBuffer(bitmap) == rows.data.data();
    // The handle is destroyed before any return, so no path keeps it, while the pixels remain in
    // rows.
    api.FPDFBitmap_Destroy(bitmap);
    // Failures are checked in order: cancellation, time, renderer status, bitmap shape.
    // Cancellation uses its own stage so callers can tell it apart from a failed page.
    if (watch.cancelled)
        return render_failure(Stage::cancelled, "rendering cancelled");
    if (watch.timed_out)
        return render_failure(
            Stage::render,
            fmt::format(
                "the page took longer than {} s to render",
                std::chrono::duration_cast<std::chrono::seconds>(limits.time_limit).count()));
    if (status != pdfium::render_done)
        return render_failure(Stage::render,
                              "the renderer gave up on the page (it needs too much memory or is "
                              "damaged)");
    if (!as_made)
        return render_failure(Stage::decode, fmt::format("unexpected bitmap (format {})", format));
    return {};
}

}  // namespace velloma
