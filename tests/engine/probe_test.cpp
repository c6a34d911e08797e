/*
 * Tests the PDF probe in two layers. The first layer covers pure helpers: the text-operator scan
 * on whole strings and on split pieces, lossy filter names, and file-name extraction. The second
 * layer builds small documents with QPDF through the fixture helpers (start_document, add_stream,
 * add_page, save) in a TempDir, then passes their paths to probe_document and checks the reported
 * counts, ratios, structure flags, encryption and error texts. PageTextTest is checked two ways:
 * its remembered verdicts must equal a fresh page_has_text walk for each page, and its reads must
 * stop at the per-stream and per-document byte bounds.
 */
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include <filesystem>

#include <zlib.h>

#include "pdf/probe/probe.h"
#include "pdf_fixtures.h"

namespace velloma {
namespace {

using testing::TempDir;

// An operator counts only with a delimiter or an end on both sides. "xBT " and "0BT " fail because
// a regular character precedes BT, and "Tjx" fails because one follows it. "(a)Tj" passes because
// ')' is a delimiter. "%BT\n" fails because the operator sits inside a comment. The quote
// operators ' and " are not counted.
TEST(ProbeTextOperators, MatchesOperatorsByTheirSurroundings) {
    struct Case {
        const char* data;
        bool text;
    };
    for (auto [data, text] :
         {Case{"BT", true}, Case{"Tj", true}, Case{"TJ", true}, Case{"T", false}, Case{"", false},
          Case{"BT/F1 12 Tf(x)Tj", true}, Case{"BT/F1 12 Tf", false}, Case{"xBT ", false},
          Case{"(a)Tj", true}, Case{" BT\n", true}, Case{"\fBT\t", true}, Case{"Tjx", false},
          Case{"(a)' (b)\"", false}, Case{"%BT\n", false}, Case{"0BT ", false}}) {
        EXPECT_EQ(content_has_text_ops(data), text) << data;
    }
    // The explicit length keeps the NUL bytes; a plain char pointer would stop at the first one
    // and test an empty string. Here NUL does not act as a separator around BT.
    EXPECT_FALSE(content_has_text_ops(std::string_view("\0BT\0", 4)));
}

// TextOperatorScan must carry state across feed calls. For "xBT " cut at 1, the second piece
// starts with BT, and only the remembered 'x' from the first piece stops it from matching.
TEST(ProbeTextOperators, AnswersAlikeWhereverThePiecesAreCut) {
    for (std::string data :
         {"BT", "Tj", "T", "BT/F1 12 Tf(x)Tj", "xBT ", " BT\n", "Tjx", "0BT ", "q BT", "ab BT",
          "abc TJ", "xxxxBT x", "BTx", "a BTx", "q Q\n", "(a)TJ"}) {
        const bool whole = content_has_text_ops(data);
        const auto bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        // The cut runs up to and including the size, so both an empty first piece and an empty
        // second piece are tried.
        for (std::size_t cut = 0; cut <= data.size(); ++cut) {
            TextOperatorScan scan;
            scan.feed({bytes, cut});
            scan.feed({bytes + cut, data.size() - cut});
            EXPECT_EQ(scan.finish(), whole) << data << " cut at " << cut;
        }
        // One-byte feeds split every operator and every delimiter pair, which is the hardest case
        // for the carried state.
        TextOperatorScan byte_by_byte;
        for (std::size_t i = 0; i < data.size(); ++i)
            byte_by_byte.feed({bytes + i, 1});
        EXPECT_EQ(byte_by_byte.finish(), whole) << data;
    }
}

// Matching is exact and case-sensitive, with no leading slash. Both the abbreviated names DCT and
// JPX pass, but JBIG2 without Decode does not.
TEST(ProbeLossyFilters, AcceptsExactlyTheFiveLossyNames) {
    for (const char* name : {"DCTDecode", "DCT", "JPXDecode", "JPX", "JBIG2Decode"})
        EXPECT_TRUE(is_lossy_image_filter(name)) << name;
    for (const char* name : {"dctdecode", "FlateDecode", "CCITTFaxDecode", "JBIG2", "", "/DCT"})
        EXPECT_FALSE(is_lossy_image_filter(name)) << name;
}

TEST(ProbeFileName, TakesTheLastComponentSplitOnTheSystemsSeparators) {
    // A backslash separates on Windows only; elsewhere it belongs to the name.
    const bool windows = platform::is_path_separator('\\');
    // windows_name is set only for the cases where a backslash changes the answer; otherwise both
    // systems expect name.
    struct Case {
        const char* path;
        const char* name;
        const char* windows_name = nullptr;  // when Windows differs
    };
    // Trailing separators and "." components are skipped to reach the last real name. A ".." or an
    // empty result falls back to unknown.pdf, as does a name whose bytes the probe rejects.
    // Without the Windows separator, "C:\\d\\.." has no separator at all and comes back whole.
    for (auto [path, name, windows_name] :
         {Case{"/a/b.pdf", "b.pdf"}, Case{"b.pdf", "b.pdf"}, Case{"/a/b/", "b"},
          Case{"/a/b/.", "b"}, Case{"/a/..", "unknown.pdf"}, Case{"/", "unknown.pdf"},
          Case{"", "unknown.pdf"}, Case{".", "unknown.pdf"}, Case{"a\\b.pdf", "a\\b.pdf", "b.pdf"},
          Case{"C:\\Users\\\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd\\Scan 1.pdf",
               "C:\\Users\\\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd\\Scan 1.pdf", "Scan 1.pdf"},
          Case{"C:\\d\\b\\", "C:\\d\\b\\", "b"}, Case{"C:\\d\\..", "C:\\d\\..", "unknown.pdf"},
          Case{"/a/\xff.pdf", "unknown.pdf"}, Case{"/a/\xc3\xa9.pdf", "\xc3\xa9.pdf"}}) {
        EXPECT_EQ(probe_file_name(path), windows && windows_name ? windows_name : name) << path;
    }
}

// Writes a document with one page and the given image streams (dictionary texts).
std::string write_images(const TempDir& dir, const std::vector<std::string>& dicts,
                         const std::string& name = "images.pdf") {
    // Each dictionary becomes a stream holding "data" under /Im0, /Im1 and so on, in the order
    // given. The content "q Q" never draws them, so any count comes from the stored objects alone.
    QPDF pdf;
    testing::start_document(pdf);
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    int i = 0;
    for (const auto& d : dicts) {
        xobjects.replaceKey("/Im" + std::to_string(i++), testing::add_stream(pdf, d, "data"));
    }
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    testing::add_page(pdf, "q Q", resources);
    std::string path = dir.file(name);
    testing::save(pdf, path);
    return path;
}

// Three streams count as images. The fourth is excluded by its /Type /Pattern even though its
// Subtype is Image, and the fifth is a Form. Of the three, the filter array ending in DCTDecode
// and the JBIG2Decode stream are lossy, while CCITTFaxDecode is not, giving 2/3.
TEST(Probe, CountsImagesAndLossyFiltersAsStored) {
    TempDir dir;
    std::string path =
        write_images(dir, {"<< /Type /XObject /Subtype /Image /Filter [/FlateDecode /DCTDecode] >>",
                           "<< /Subtype /Image /Filter /JBIG2Decode >>",
                           "<< /Subtype /Image /Filter /CCITTFaxDecode >>",
                           "<< /Type /Pattern /Subtype /Image /Filter /DCTDecode >>",
                           "<< /Subtype /Form /Filter /DCTDecode >>"});
    auto r = probe_document(path);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->imageCount, 3u);
    EXPECT_FLOAT_EQ(r->lossyImageRatio, 2.0f / 3.0f);
    EXPECT_EQ(r->pageCount, 1u);
    EXPECT_EQ(r->fileName, "images.pdf");
    EXPECT_EQ(r->filePath, path);
    EXPECT_FALSE(r->isEncrypted);
}

// The /Filter value is an indirect reference to the name. The stream still counts as an image, but
// the unresolved filter is not treated as lossy, so the ratio is 0.
TEST(Probe, DoesNotFollowAReferencedFilter) {
    TempDir dir;
    QPDF pdf;
    testing::start_document(pdf);
    QPDFObjectHandle image = testing::add_stream(pdf, "<< /Subtype /Image >>", "data");
    image.getDict().replaceKey("/Filter",
                               pdf.makeIndirectObject(QPDFObjectHandle::newName("/DCTDecode")));
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< /XObject << >> >>");
    resources.getKey("/XObject").replaceKey("/Im0", image);
    testing::add_page(pdf, "q Q", resources);
    testing::save(pdf, dir.file("ref.pdf"));
    auto r = probe_document(dir.file("ref.pdf"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->imageCount, 1u);
    EXPECT_EQ(r->lossyImageRatio, 0.0f);
}

TEST(Probe, LikelyOptimisedNeedsMoreThanEightyFivePercentLossy) {
    TempDir dir;
    // Each run rewrites images.pdf and packed.pdf in place. Re-saving with generated object
    // streams makes the ratio the only thing that differs between runs.
    auto run = [&](int lossy, int total) {
        std::vector<std::string> dicts;
        for (int i = 0; i < total; ++i)
            dicts.push_back(i < lossy ? "<< /Subtype /Image /Filter /DCTDecode >>"
                                      : "<< /Subtype /Image /Filter /FlateDecode >>");
        QPDF pdf;
        pdf.processFile(write_images(dir, dicts).c_str());
        testing::save(pdf, dir.file("packed.pdf"),
                      [](QPDFWriter& w) { w.setObjectStreamMode(qpdf_o_generate); });
        return probe_document(dir.file("packed.pdf"));
    };
    // 17 of 20 is exactly 0.85, which is not enough even with object streams present; 18 of 20 is
    // 0.9, which passes.
    auto seventeen = run(17, 20);
    ASSERT_TRUE(seventeen) << seventeen.error();
    EXPECT_TRUE(seventeen->usesObjectStreams);
    EXPECT_EQ(seventeen->lossyImageRatio, 0.85f);
    EXPECT_FALSE(seventeen->likelyOptimized);
    auto eighteen = run(18, 20);
    ASSERT_TRUE(eighteen) << eighteen.error();
    EXPECT_TRUE(eighteen->likelyOptimized);
}

// The references assume the three objects are numbered first, first + 1 and first + 2, in the
// order returned.
std::vector<std::string> one_page_objects(int first) {
    return {
        "<< /Type /Catalog /Pages " + std::to_string(first + 1) + " 0 R >>",
        "<< /Type /Pages /Kids [" + std::to_string(first + 2) + " 0 R] /Count 1 >>",
        "<< /Type /Page /Parent " + std::to_string(first + 1) + " 0 R /MediaBox [0 0 10 10] >>"};
}

TEST(Probe, TellsStructureFromObjectStreamsXrefStreamsAndLinearisation) {
    TempDir dir;
    testing::write_text_pdf(dir.file("plain.pdf"));
    testing::write_text_pdf(dir.file("packed.pdf"),
                            [](QPDFWriter& w) { w.setObjectStreamMode(qpdf_o_generate); });
    testing::write_text_pdf(dir.file("linear.pdf"),
                            [](QPDFWriter& w) { w.setLinearization(true); });
    // A file with an xref stream but no object streams must still report usesObjectStreams, as the
    // loop below expects.
    testing::write_file(dir.file("xrefstream.pdf"), testing::raw_pdf(one_page_objects(1), 1, true));

    auto plain = probe_document(dir.file("plain.pdf"));
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_FALSE(plain->usesObjectStreams);
    EXPECT_FALSE(plain->isLinearized);
    EXPECT_FALSE(plain->likelyOptimized);
    EXPECT_EQ(plain->textPageCount, 1u);

    for (const char* name : {"packed.pdf", "xrefstream.pdf"}) {
        auto r = probe_document(dir.file(name));
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->usesObjectStreams) << name;
        EXPECT_TRUE(r->likelyOptimized) << name;  // no images
    }

    auto linear = probe_document(dir.file("linear.pdf"));
    ASSERT_TRUE(linear) << linear.error();
    EXPECT_TRUE(linear->isLinearized);
    EXPECT_TRUE(linear->likelyOptimized);
}

// The objects are numbered from 1 in vector order. With no fillers, the /Linearized dictionary is
// object 1; with eight fillers it is object 9, one past the lowest eight, so it is missed.
TEST(Probe, SeesALinearisationDictionaryOnlyAmongTheEightLowestObjects) {
    TempDir dir;
    auto probe_with_fillers = [&](int fillers) {
        std::vector<std::string> objects(static_cast<std::size_t>(fillers), "<< /Filler true >>");
        objects.push_back("<< /Linearized 1 >>");
        for (auto& o : one_page_objects(fillers + 2))
            objects.push_back(o);
        std::string path = dir.file("lin" + std::to_string(fillers) + ".pdf");
        // The catalog follows the fillers and the /Linearized object, so its number is fillers +
        // 2.
        testing::write_file(path, testing::raw_pdf(objects, fillers + 2, false));
        return probe_document(path);
    };
    auto first = probe_with_fillers(0);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->isLinearized);
    auto ninth = probe_with_fillers(8);
    ASSERT_TRUE(ninth) << ninth.error();
    EXPECT_FALSE(ninth->isLinearized);
}

TEST(Probe, CountsTextPagesThroughContentsReferencesAndArrays) {
    TempDir dir;
    QPDF pdf;
    testing::start_document(pdf);
    // Both streams are shared by several pages, so the probe must look into the same stream object
    // from more than one page.
    QPDFObjectHandle text = QPDFObjectHandle::newStream(&pdf, "BT (a) Tj ET");
    QPDFObjectHandle blank = QPDFObjectHandle::newStream(&pdf, "0 0 m");
    // Adds the page with empty content, then swaps /Contents for the given object, which may be a
    // reference, an array or a reference to an array.
    auto page = [&](QPDFObjectHandle contents) {
        testing::add_page(pdf, "");
        QPDFObjectHandle last = pdf.getAllPages().back();
        last.replaceKey("/Contents", contents);
    };
    page(text);                                                        // reference: text
    page(QPDFObjectHandle::newArray({blank, text}));                   // array: text in the second
    page(pdf.makeIndirectObject(QPDFObjectHandle::newArray({text})));  // reference to an array
    page(blank);                                                       // no text
    testing::save(pdf, dir.file("text.pdf"));
    auto r = probe_document(dir.file("text.pdf"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->pageCount, 4u);
    EXPECT_EQ(r->textPageCount, 3u);
}

// A 10 x 10 form XObject drawing this content.
QPDFObjectHandle add_form(QPDF& pdf, const std::string& content) {
    return testing::add_stream(pdf, "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>",
                               content);
}

// Expected: the text form, the nested form and the inherited resources find text (3 pages). The
// self-drawing form must end with no text, and the image is never scanned as content.
TEST(Probe, CountsTextInsideFormXObjects) {
    TempDir dir;
    QPDF pdf;
    testing::start_document(pdf);
    auto form = [&](const std::string& content) { return add_form(pdf, content); };
    auto resources_with = [&](QPDFObjectHandle xobject) {
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Fm0", xobject);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", xobjects);
        return resources;
    };
    QPDFObjectHandle with_text = form("BT (a) Tj ET");
    QPDFObjectHandle outer = form("/Fm0 Do");
    outer.getDict().replaceKey("/Resources", resources_with(with_text));
    QPDFObjectHandle cycle = form("/Fm0 Do");
    // The form's /Fm0 names itself, so a walk without cycle detection would never end.
    cycle.getDict().replaceKey("/Resources", resources_with(cycle));
    // The image data "BT " would read as a text operator if the probe scanned image streams as
    // content.
    QPDFObjectHandle image = testing::add_stream(
        pdf, "<< /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>",
        "BT ");
    testing::add_page(pdf, "/Fm0 Do", resources_with(with_text));  // a form with text
    testing::add_page(pdf, "/Fm0 Do", resources_with(outer));      // a form inside a form
    testing::add_page(pdf, "/Fm0 Do", resources_with(cycle));      // a form drawing itself
    testing::add_page(pdf, "/Fm0 Do", resources_with(image));      // an image is no form
    // Resources inherited from the page tree.
    testing::add_page(pdf, "/Fm0 Do");
    QPDFObjectHandle last = pdf.getAllPages().back();
    // With its own /Resources gone, the page must take /Fm0 from the /Resources on the /Pages
    // node.
    last.removeKey("/Resources");
    pdf.getRoot().getKey("/Pages").replaceKey("/Resources", resources_with(with_text));
    testing::save(pdf, dir.file("forms.pdf"));
    auto r = probe_document(dir.file("forms.pdf"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->pageCount, 5u);
    EXPECT_EQ(r->textPageCount, 3u);
}

// Verdicts remembered for shared forms and resources answer every page as a walk of that
// page alone would, through cycles and the nesting limit.
TEST(PageText, SharedFormsAnswerEveryPageAsAWalkOfItsOwn) {
    TempDir dir;
    QPDF pdf;
    testing::start_document(pdf);
    auto form = [&](const std::string& content) { return add_form(pdf, content); };
    // Both the names dictionary and the resources dictionary are made indirect, so pages share the
    // same objects and any remembered verdict can be reused across pages.
    auto xobjects = [&](const std::vector<QPDFObjectHandle>& forms) {
        QPDFObjectHandle names = QPDFObjectHandle::newDictionary();
        for (std::size_t i = 0; i < forms.size(); ++i)
            names.replaceKey("/Fm" + std::to_string(i), forms[i]);
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/XObject", pdf.makeIndirectObject(names));
        return pdf.makeIndirectObject(resources);
    };
    QPDFObjectHandle text = form("BT (a) Tj ET");
    QPDFObjectHandle holder = form("/Fm0 Do");
    holder.getDict().replaceKey("/Resources", xobjects({text}));
    QPDFObjectHandle with_text = xobjects({form("0 0 1 1 re f"), holder});
    // One form fills a rectangle and the other has empty content; neither holds text.
    QPDFObjectHandle free = xobjects({form("0 0 1 1 re f"), form("")});
    // A form drawing itself beside one with text.
    QPDFObjectHandle cycle = form("/Fm0 Do /Fm1 Do");
    cycle.getDict().replaceKey("/Resources", xobjects({cycle, text}));
    // Seventy forms deep, text at the bottom: past the nesting limit from the top.
    std::vector<QPDFObjectHandle> chain{form("BT (deep) Tj ET")};
    // This builds 70 wrappers over the text form; each draws the previous entry as its /Fm0, so
    // chain[20] is 21 forms deep and chain.back() is 71.
    for (int i = 0; i < 70; ++i) {
        chain.push_back(form("/Fm0 Do"));
        chain.back().getDict().replaceKey("/Resources", xobjects({chain[chain.size() - 2]}));
    }
    // Each resource appears twice so the second page can reuse verdicts from the first. The deep
    // chain comes before and after chain[20]. A walk that stopped at the limit must not record
    // chain[20] as textless for page 8, and page 8 must not accept the verdict page 8's own depth
    // would refuse.
    const std::vector<QPDFObjectHandle> resources = {with_text,
                                                     with_text,
                                                     free,
                                                     free,
                                                     xobjects({cycle}),
                                                     xobjects({cycle}),
                                                     xobjects({chain.back()}),
                                                     xobjects({chain[20]}),
                                                     xobjects({chain.back()})};
    for (QPDFObjectHandle r : resources)
        testing::add_page(pdf, "/Fm0 Do", r);
    testing::save(pdf, dir.file("shared.pdf"));

    // Reloading from disk makes both walks see the same handles as read from the file.
    QPDF loaded;
    loaded.processFile(dir.file("shared.pdf").c_str());
    // A single PageTextTest spans all pages so that verdicts carry over; page_has_text starts
    // fresh for each page.
    PageTextTest shared;
    std::vector<bool> remembered, alone;
    for (QPDFObjectHandle p : loaded.getAllPages()) {
        remembered.push_back(shared.page_has_text(p));
        alone.push_back(page_has_text(p));
    }
    EXPECT_EQ(remembered, alone);
    EXPECT_EQ(alone, (std::vector<bool>{true, true, false, false, true, true, false, true, false}));
}

// A stream holding the data deflated, as QPDF's writer would store them.
QPDFObjectHandle flate_stream(QPDF& pdf, const std::string& data, const char* parms = nullptr) {
    // compressBound gives the largest possible output. compress2 then writes the actual length
    // back into size, and resize trims the buffer to it. Level 1 is enough here.
    uLongf size = compressBound(data.size());
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
              reinterpret_cast<const Bytef*>(data.data()), data.size(), 1);
    packed.resize(size);
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, packed);
    stream.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
    // Parsed only when given, so the stream carries /DecodeParms beside its /Filter.
    if (parms)
        stream.getDict().replaceKey("/DecodeParms", QPDFObjectHandle::parse(parms));
    return stream;
}

TEST(PageText, ReadsContentStreamsUpToBounds) {
    TempDir dir;
    QPDF pdf;
    testing::start_document(pdf);
    constexpr std::size_t mib = 1 << 20;
    const std::string spaces(mib, ' ');
    auto page = [&](QPDFObjectHandle contents) {
        testing::add_page(pdf, "");
        QPDFObjectHandle last = pdf.getAllPages().back();
        last.replaceKey("/Contents", contents);
    };
    // With 1 MiB a stream: text right after the bound is not seen, text before it is.
    page(flate_stream(pdf, spaces + "BT (a) Tj ET"));
    // Dropping 64 spaces puts "BT (a) Tj ET" at bytes 1048512 to 1048523, inside the first MiB.
    // The trailing spaces push the stream past the bound, which the reader must not need.
    page(flate_stream(pdf, spaces.substr(64) + "BT (a) Tj ET" + spaces));
    // A predictor whose rows would take QPDF gigabytes is not decoded: the stored bytes are
    // scanned, and they hold no text.
    page(flate_stream(pdf, "BT (a) Tj ET", "<< /Predictor 12 /Columns 2147483647 >>"));
    // With 2.8 MiB a document, 2 MiB of it read by now: the next stream is read to its text
    // at 0.75 MiB, the same again is cut short.
    page(flate_stream(pdf, spaces.substr(mib / 4) + "BT"));
    page(flate_stream(pdf, spaces.substr(mib / 4) + "BT"));
    // Preserve mode keeps every stream's stored bytes and filters as built, including the
    // predictor stream.
    testing::save(pdf, dir.file("long.pdf"),
                  [](QPDFWriter& w) { w.setStreamDataMode(qpdf_s_preserve); });

    QPDF loaded;
    loaded.processFile(dir.file("long.pdf").c_str());
    // The bounds are 1048576 bytes per stream and 2936012 per document. Pages 1 and 2 use 1 MiB
    // each. Page 4 finds BT at 786432 bytes with about 0.8 MiB left, while page 5 has only about
    // 0.05 MiB left.
    PageTextTest test(mib, mib * 28 / 10);
    std::vector<bool> text;
    for (QPDFObjectHandle p : loaded.getAllPages())
        text.push_back(test.page_has_text(p));
    EXPECT_EQ(text, (std::vector<bool>{false, true, false, true, false}));
}

// An empty user password still marks the file as encrypted, yet the probe can open it and count
// its page.
TEST(Probe, ReportsEncryptionFromTheTrailer) {
    TempDir dir;
    testing::write_text_pdf(dir.file("empty.pdf"), [](QPDFWriter& w) {
        w.setR6EncryptionParameters("", "owner", true, true, true, true, true, true, qpdf_r3p_full,
                                    true);
    });
    testing::write_text_pdf(dir.file("user.pdf"), [](QPDFWriter& w) {
        w.setR6EncryptionParameters("secret", "owner", true, true, true, true, true, true,
                                    qpdf_r3p_full, true);
    });
    auto empty = probe_document(dir.file("empty.pdf"));
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->isEncrypted);
    EXPECT_EQ(empty->pageCount, 1u);
    auto user = probe_document(dir.file("user.pdf"));
    ASSERT_TRUE(user) << user.error();
    EXPECT_TRUE(user->isEncrypted);
}

// The probe still succeeds on these files: encryption is reported from the trailer, the page count
// stays 0, and the file size comes from the file on disk.
TEST(Probe, ReportsEncryptionQpdfCannotOpenAsEncrypted) {
    TempDir dir;
    for (const std::string& path : testing::write_unopenable_encrypted_pdfs(dir.path().string())) {
        auto r = probe_document(path);
        ASSERT_TRUE(r) << path << ": " << r.error();
        EXPECT_TRUE(r->isEncrypted) << path;
        EXPECT_EQ(r->pageCount, 0u) << path;
        EXPECT_EQ(r->fileSize, std::filesystem::file_size(path));
    }
}

// A missing file gives the read error with the system's text. A folder and non-PDF bytes both fail
// later, in opening, with the "Failed to open PDF: " prefix.
TEST(Probe, ReportsUnreadableFilesWithTheirTexts) {
    TempDir dir;
    EXPECT_EQ(probe_document(dir.file("missing.pdf")).error(),
              "Cannot read file: " + testing::missing_file_text(dir.file("missing.pdf")));
    auto folder = probe_document(dir.path().string());
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().starts_with("Failed to open PDF: ")) << folder.error();
    testing::write_file(dir.file("junk.pdf"), "junk");
    auto junk = probe_document(dir.file("junk.pdf"));
    ASSERT_FALSE(junk);
    EXPECT_TRUE(junk.error().starts_with("Failed to open PDF: ")) << junk.error();
}

// The probe must succeed exactly when QPDF itself loads a file, and must report the same page
// count. Otherwise it must fail with the open-error prefix.
TEST(Probe, AnswersEveryCorpusFileWithQpdfsPageCount) {
    int probed = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(VELLOMA_CORPUS_DIR)) {
        if (entry.path().extension() != ".pdf")
            continue;
        const std::string path = entry.path().string();
        auto r = probe_document(path);
        QPDF pdf;
        // Only whether QPDF loads and its page count matter here, so its warnings are silenced.
        pdf.setSuppressWarnings(true);
        std::size_t pages = 0;
        bool loads = true;
        try {
            pdf.processFile(path.c_str());
            pages = pdf.getAllPages().size();
        } catch (...) {
            loads = false;
        }
        if (loads) {
            ASSERT_TRUE(r) << path << ": " << r.error();
            EXPECT_EQ(r->pageCount, pages) << path;
        } else {
            ASSERT_FALSE(r) << path;
            EXPECT_TRUE(r.error().starts_with("Failed to open PDF: ")) << r.error();
        }
        ++probed;
    }
    // Requiring more than 40 files keeps a missing or empty corpus directory from passing with no
    // checks.
    EXPECT_GT(probed, 40);
}

}  // namespace
}  // namespace velloma
