#include "pdf/job/output_check.h"

#include <fmt/format.h>

#include <set>
#include <vector>

#include "pdf/qpdf_failure.h"

namespace velloma {

std::uint32_t page_tree_count(QPDF& pdf) {
    std::uint32_t count = 0;
    std::set<QPDFObjGen> seen;
    std::vector<QPDFObjectHandle> nodes{pdf.getRoot().getKey("/Pages")};
    while (!nodes.empty()) {
        QPDFObjectHandle node = nodes.back();
        nodes.pop_back();
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            continue;
        if (!node.isDictionary())
            continue;
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (!kids.isArray()) {
            ++count;
            continue;
        }
        // Reversed, so pages come off the stack in document order.
        for (int i = kids.getArrayNItems(); i-- > 0;)
            nodes.push_back(kids.getArrayItem(i));
    }
    return count;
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
