/*
 * Binds PDFium's exported functions from a shared library file into a table of function pointers,
 * then initialises the library once per process. Control runs pdfium_instance → init_pdfium →
 * locate_pdfium_library → bind_pdfium → bind_exports, and FPDF_InitLibrary is called only after
 * every export has bound. The outcome, library or error, is kept in a function-local static, so
 * later calls get the same pointer or the same error text.
 */
#include "pdf/pdfium/pdfium_library.h"

#include <fmt/format.h>

#include "pdf/pdfium/pdfium_locator.h"
#include "platform/shared_library.h"
#include "platform/utf8_path.h"

namespace velloma {

namespace {

// Looks up one export and stores it cast to the slot's function-pointer type; a missing symbol's
// error is passed on as the shared library reported it, and the slot is left untouched.
template <typename Function>
Status bind_export(const platform::SharedLibrary& library, const char* name, Function& slot) {
    auto address = library.symbol(name);
    if (!address)
        return fail(address.error());
    slot = reinterpret_cast<Function>(*address);
    return {};
}

Status bind_exports(const platform::SharedLibrary& library, pdfium::Api& api) {
    Status status;
    // Once one bind fails the rest are skipped, so the status carries the first missing export's
    // error; later slots keep the value they had from bind_pdfium's value-initialised `api{}`.
    auto bind = [&](const char* name, auto& slot) {
        if (status)
            status = bind_export(library, name, slot);
    };
    bind("FPDF_InitLibrary", api.FPDF_InitLibrary);
    bind("FPDF_LoadCustomDocument", api.FPDF_LoadCustomDocument);
    bind("FPDF_GetLastError", api.FPDF_GetLastError);
    bind("FPDF_GetPageCount", api.FPDF_GetPageCount);
    bind("FPDF_LoadPage", api.FPDF_LoadPage);
    bind("FPDF_GetPageWidthF", api.FPDF_GetPageWidthF);
    bind("FPDF_GetPageHeightF", api.FPDF_GetPageHeightF);
    bind("FPDFBitmap_CreateEx", api.FPDFBitmap_CreateEx);
    bind("FPDFBitmap_FillRect", api.FPDFBitmap_FillRect);
    bind("FPDF_RenderPageBitmap", api.FPDF_RenderPageBitmap);
    bind("FPDF_RenderPageBitmap_Start", api.FPDF_RenderPageBitmap_Start);
    bind("FPDF_RenderPage_Continue", api.FPDF_RenderPage_Continue);
    bind("FPDF_RenderPage_Close", api.FPDF_RenderPage_Close);
    bind("FPDF_FFLDraw", api.FPDF_FFLDraw);
    bind("FPDFBitmap_GetFormat", api.FPDFBitmap_GetFormat);
    bind("FPDFBitmap_GetWidth", api.FPDFBitmap_GetWidth);
    bind("FPDFBitmap_GetHeight", api.FPDFBitmap_GetHeight);
    bind("FPDFBitmap_GetStride", api.FPDFBitmap_GetStride);
    bind("FPDFBitmap_GetBuffer", api.FPDFBitmap_GetBuffer);
    bind("FPDFBitmap_Destroy", api.FPDFBitmap_Destroy);
    bind("FPDF_ClosePage", api.FPDF_ClosePage);
    bind("FPDF_CloseDocument", api.FPDF_CloseDocument);
    bind("FPDFDOC_InitFormFillEnvironment", api.FPDFDOC_InitFormFillEnvironment);
    bind("FPDFDOC_ExitFormFillEnvironment", api.FPDFDOC_ExitFormFillEnvironment);
    bind("FPDF_GetFormType", api.FPDF_GetFormType);
    return status;
}

}  // namespace

Result<std::unique_ptr<PdfiumLibrary>> bind_pdfium(const std::filesystem::path& path) {
    // Every error from this function is wrapped with the library's path, converted to UTF-8, and
    // the underlying reason.
    auto failure = [&](const std::string& why) {
        return fail(
            fmt::format("Failed to bind libpdfium at {}: {}", platform::utf8_from_path(path), why));
    };
    auto library = platform::SharedLibrary::open(path);
    if (!library)
        return failure(library.error());
    pdfium::Api api{};
    if (auto bound = bind_exports(*library, api); !bound)
        return failure(bound.error());
    return std::make_unique<PdfiumLibrary>(path, api);
}

Result<std::unique_ptr<PdfiumLibrary>> init_pdfium() noexcept {
    // The whole body sits in the try because an exception leaving this noexcept function would
    // call std::terminate; here any throw becomes a stored error instead.
    try {
        auto path = locate_pdfium_library();
        if (!path)
            return fail(path.error());
        auto library = bind_pdfium(*path);
        // The library is initialised only when binding succeeded; a failed locate or bind makes no
        // call into PDFium.
        if (library)
            (*library)->api().FPDF_InitLibrary();
        return library;
    } catch (const std::exception& error) {
        return fail(fmt::format("Failed to initialise libpdfium: {}", error.what()));
    } catch (...) {
        return fail("Failed to initialise libpdfium");
    }
}

Result<const PdfiumLibrary*> pdfium_instance() {
    // Made once, even when two jobs arrive together; the second waits for the first's outcome.
    static const Result<std::unique_ptr<PdfiumLibrary>> instance = init_pdfium();
    if (!instance)
        return fail(instance.error());
    // The pointer is owned by the function-local static, so it stays valid until the program
    // exits.
    return instance->get();
}

}  // namespace velloma
