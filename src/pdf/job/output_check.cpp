#include "pdf/job/output_check.h"

#include <fmt/format.h>

#include "pdf/content/page_tree.h"
#include "pdf/qpdf_failure.h"

namespace velloma {

std::uint32_t page_tree_count(QPDF& pdf) {
    return page_tree_shape(pdf).pages;
}

namespace {

template <typename Open>
Status verify(Open open, std::uint32_t expected_pages) {
    std::uint32_t pages = 0;
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.setAttemptRecovery(false);
        open(pdf);
        pages = page_tree_count(pdf);
    } catch (...) {
        return fail(output_unverified_text + current_qpdf_failure().text());
    }
    if (pages != expected_pages)
        return fail(fmt::format("{}it has {} pages instead of {}", output_unverified_text, pages,
                                expected_pages));
    return {};
}

}  // namespace

Status verify_written_pdf(const std::string& path, std::uint32_t expected_pages) {
    return verify([&](QPDF& pdf) { pdf.processFile(path.c_str()); }, expected_pages);
}

Status verify_pdf_bytes(std::string_view bytes, std::uint32_t expected_pages) {
    return verify(
        [&](QPDF& pdf) { pdf.processMemoryFile("written file", bytes.data(), bytes.size()); },
        expected_pages);
}

}  // namespace velloma
