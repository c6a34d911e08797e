#include <gtest/gtest.h>

#include "pdf/job/output_check.h"
#include "pdf_fixtures.h"

namespace velloma {
namespace {

using testing::TempDir;

void write_pages(const std::string& path, int pages) {
    QPDF pdf;
    testing::start_document(pdf);
    for (int i = 0; i < pages; ++i)
        testing::add_page(pdf, "BT ET\n");
    testing::save(pdf, path, [](QPDFWriter& w) { w.setObjectStreamMode(qpdf_o_generate); });
}

// What QPDF can read only by repairing it, or not at all, is not a finished output.
TEST(OutputCheck, AcceptsOnlyAFileThatReadsWithoutRepairAndHasThePages) {
    TempDir dir;
    write_pages(dir.file("two.pdf"), 2);
    const std::string good = testing::read_file(dir.file("two.pdf"));
    std::string bad_xref = good;
    bad_xref.replace(bad_xref.rfind("startxref"), std::string::npos, "startxref\n9\n%%EOF\n");
    testing::write_file(dir.file("cut.pdf"), good.substr(0, good.size() / 2));
    testing::write_file(dir.file("xref.pdf"), bad_xref);

    struct Case {
        std::string file;
        std::uint32_t pages;
        std::string error_start;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {"two.pdf", 2, ""},
        {"two.pdf", 3, "Output could not be verified: it has 2 pages instead of 3"},
        {"cut.pdf", 2, "Output could not be verified: DamagedPdf: "},
        {"xref.pdf", 2, "Output could not be verified: DamagedPdf: "},
        {"missing.pdf", 2, "Output could not be verified: SystemError: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto checked = verify_written_pdf(dir.file(c.file), c.pages);
        auto in_memory = verify_pdf_bytes(testing::read_file(dir.file(c.file)), c.pages);
        if (c.error_start.empty()) {
            EXPECT_TRUE(checked) << checked.error();
            EXPECT_TRUE(in_memory) << in_memory.error();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_TRUE(checked.error().starts_with(c.error_start)) << checked.error();
            if (c.file != "missing.pdf") {
                EXPECT_FALSE(in_memory);
            }
        }
    }
}

TEST(OutputCheck, CountsEachPageOfANestedTreeOnce) {
    QPDF pdf;
    pdf.emptyPDF();
    auto leaf = [&] {
        return pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page >>"));
    };
    auto inner = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages >>"));
    auto kids = QPDFObjectHandle::newArray();
    kids.appendItem(leaf());
    kids.appendItem(leaf());
    inner.replaceKey("/Kids", kids);
    auto root_kids = QPDFObjectHandle::newArray();
    root_kids.appendItem(inner);
    root_kids.appendItem(leaf());
    root_kids.appendItem(inner);  // met twice: counted once
    pdf.getRoot().getKey("/Pages").replaceKey("/Kids", root_kids);
    EXPECT_EQ(page_tree_count(pdf), 3u);
}

}  // namespace
}  // namespace velloma
