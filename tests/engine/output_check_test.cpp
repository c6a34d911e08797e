/*
 * Checks the output verifier, which reads a file from disk (verify_written_pdf) or the same bytes
 * in memory (verify_pdf_bytes). Both must accept a whole file with the expected page count. Both
 * must refuse a truncated file, a file whose startxref is wrong, or a wrong page count, and each
 * error begins with a fixed prefix. A second test nests the page tree inside object streams and
 * edits the uncompressed bytes, so the pages are counted as the streams say. A third checks that
 * page_tree_count counts a node reached twice only once.
 */
#include <gtest/gtest.h>

#include "pdf/job/output_check.h"
#include "pdf_fixtures.h"

namespace velloma {
namespace {

using testing::TempDir;

// Writes `pages` empty pages with object streams generated, so page dictionaries can be packed
// into object streams that the verifier has to read.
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
    // The last startxref and everything after it is replaced with an offset where no valid
    // cross-reference is found, so QPDF can open the file only by repairing it, which the case
    // below expects to be refused as DamagedPdf.
    std::string bad_xref = good;
    bad_xref.replace(bad_xref.rfind("startxref"), std::string::npos, "startxref\n9\n%%EOF\n");
    // Keeping only the first half of the bytes drops the trailer and cross-reference at the end of
    // the file.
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
        // Each file is checked both ways, from disk and from its bytes in memory, and the two
        // answers are judged together.
        auto checked = verify_written_pdf(dir.file(c.file), c.pages);
        auto in_memory = verify_pdf_bytes(testing::read_file(dir.file(c.file)), c.pages);
        if (c.error_start.empty()) {
            EXPECT_TRUE(checked) << checked.error();
            EXPECT_TRUE(in_memory) << in_memory.error();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_TRUE(checked.error().starts_with(c.error_start)) << checked.error();
            // For missing.pdf only the on-disk check is held to an answer, since the byte check is
            // given whatever read_file returns for a file that isn't there. For the other files
            // both checks must refuse, but only the disk check's message is matched.
            if (c.file != "missing.pdf") {
                EXPECT_FALSE(in_memory);
            }
        }
    }
}

// The pages of a tree nested inside object streams are read one object at a time; what the
// streams say is what counts, and a stream that cannot be read so is judged by QPDF.
TEST(OutputCheck, ReadsPagesInsideObjectStreamsAsWritten) {
    TempDir dir;
    QPDF pdf;
    testing::start_document(pdf);
    for (int i = 0; i < 3; ++i)
        testing::add_page(pdf, "BT ET\n");
    // The first two pages move under a new intermediate /Pages node with /Count 2, and the third
    // stays under the root, so the tree is two levels deep. The /Zz (inner) entry marks that node
    // so the byte edits below can find it.
    QPDFObjectHandle top = pdf.getRoot().getKey("/Pages");
    QPDFObjectHandle pages = top.getKey("/Kids");
    QPDFObjectHandle inner =
        pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Count 2 /Zz (inner) >>"));
    inner.replaceKey("/Kids",
                     QPDFObjectHandle::newArray({pages.getArrayItem(0), pages.getArrayItem(1)}));
    top.replaceKey("/Kids", QPDFObjectHandle::newArray({inner, pages.getArrayItem(2)}));
    // With compression off, the object-stream text stays plain, so the cases can edit it as bytes.
    testing::save(pdf, dir.file("nested.pdf"), [](QPDFWriter& w) {
        w.setObjectStreamMode(qpdf_o_generate);
        w.setCompressStreams(false);
        w.setStreamDataMode(qpdf_s_uncompress);
    });
    const std::string good = testing::read_file(dir.file("nested.pdf"));
    // Without an object stream in the file, the cases would not reach the path that reads objects
    // out of one.
    ASSERT_NE(good.find("/Type /ObjStm"), std::string::npos);
    // Returns `good` with the first `from` replaced by `to`. If `from` is missing, the case fails
    // and the text is left unchanged.
    auto changed = [&](const std::string& from, const std::string& to) {
        std::string pdf_text = good;
        const auto at = pdf_text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? pdf_text : pdf_text.replace(at, from.size(), to);
    };
    // Takes the first four characters of the first object stream's /N entry, the count of objects
    // the stream holds. Its last character is the count's first digit.
    const std::string header_count = good.substr(good.find("/N ", good.find("/Type /ObjStm")), 4);

    struct Case {
        const char* name;
        std::string pdf;
        std::string error_start;  // empty: accepted
    };
    // The node edit keeps the byte length, so every cross-reference offset still holds. The header
    // edit swaps the count's first digit for 9, so the stream claims more objects than its header
    // lists, and the verifier then finds no pages at all.
    const std::vector<Case> cases = {
        {"as written", good, ""},
        // Same length: the offsets hold.
        {"a node that became a page", changed("/Type /Pages /Zz", "/Type /Page  /Zz"),
         "Output could not be verified: it has 2 pages instead of 3"},
        {"an object stream whose header is short",
         changed(header_count, header_count.substr(0, 3) + "9"),
         "Output could not be verified: it has 0 pages instead of 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::write_file(dir.file("case.pdf"), c.pdf);
        // The file check and the in-memory check must give the same verdict for each edited
        // document.
        for (const Status& checked :
             {verify_written_pdf(dir.file("case.pdf"), 3), verify_pdf_bytes(c.pdf, 3)}) {
            if (c.error_start.empty()) {
                EXPECT_TRUE(checked) << checked.error();
            } else {
                ASSERT_FALSE(checked);
                EXPECT_TRUE(checked.error().starts_with(c.error_start)) << checked.error();
            }
        }
    }
}

// The root lists the inner node, a leaf, then the inner node again. A walk that counts every visit
// would give 2 + 1 + 2 = 5, but only 3 distinct pages exist.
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
